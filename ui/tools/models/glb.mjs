// GLB container writer: the JSON chunk and one binary chunk, every view 4-byte aligned and
// holding exactly one accessor or image.
export class GlbWriter {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.json = { asset: { version: '2.0', generator: 'Kestrova Drulk hero generator' }, buffers: [], bufferViews: [], accessors: [] };
  }

  view(bytes, target) {
    const view = { buffer: 0, byteOffset: this.length, byteLength: bytes.byteLength };
    if (target) view.target = target;
    this.chunks.push(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    this.length += bytes.byteLength;
    const pad = (4 - (this.length % 4)) % 4;
    if (pad) {
      this.chunks.push(new Uint8Array(pad));
      this.length += pad;
    }
    this.json.bufferViews.push(view);
    return this.json.bufferViews.length - 1;
  }

  // array: a typed array; type: "SCALAR", "VEC2" … "MAT4"; minmax: write min and max.
  accessor(array, type, { target, minmax = false, normalized } = {}) {
    const componentType = array instanceof Float32Array ? 5126 : array instanceof Uint16Array ? 5123 : 5121;
    const width = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 }[type];
    const acc = { bufferView: this.view(array, target), componentType, count: array.length / width, type };
    if (normalized) acc.normalized = true;
    if (minmax) {
      const min = Array(width).fill(Infinity), max = Array(width).fill(-Infinity);
      for (let i = 0; i < array.length; i++) {
        const c = i % width;
        if (array[i] < min[c]) min[c] = array[i];
        if (array[i] > max[c]) max[c] = array[i];
      }
      Object.assign(acc, { min: min.map(Math.fround), max: max.map(Math.fround) });
    }
    this.json.accessors.push(acc);
    return this.json.accessors.length - 1;
  }

  finish() {
    this.json.buffers.push({ byteLength: this.length });
    let text = JSON.stringify(this.json);
    while (Buffer.byteLength(text) % 4) text += ' ';
    const jsonBytes = Buffer.from(text);
    const total = 12 + 8 + jsonBytes.length + 8 + this.length;
    const out = Buffer.alloc(total);
    out.write('glTF', 0, 'ascii');
    out.writeUInt32LE(2, 4);
    out.writeUInt32LE(total, 8);
    out.writeUInt32LE(jsonBytes.length, 12);
    out.writeUInt32LE(0x4e4f534a, 16);
    jsonBytes.copy(out, 20);
    let o = 20 + jsonBytes.length;
    out.writeUInt32LE(this.length, o);
    out.writeUInt32LE(0x004e4942, o + 4);
    o += 8;
    for (const c of this.chunks) {
      out.set(c, o);
      o += c.byteLength;
    }
    return new Uint8Array(out.buffer, out.byteOffset, out.byteLength);
  }
}
