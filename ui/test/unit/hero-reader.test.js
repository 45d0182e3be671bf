// The reader on a real model and on corrupted copies of it: every broken file is refused
// with the platform's own error, never read as a hero.
import { beforeAll, describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { build_model } from '../../tools/models/model.mjs';
import { race } from '../../tools/models/races.mjs';
import { read_hero_model } from '../../src/hero/reader.js';

let bytes, json;
beforeAll(() => {
  bytes = build_model(race('FOrc'));
  json = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + new DataView(bytes.buffer).getUint32(12, true))));
}, 30000);

// A copy of the model whose JSON is changed by edit (the data chunk moves with the JSON's length).
function with_json(edit) {
  const doc = structuredClone(json);
  edit(doc);
  let text = JSON.stringify(doc);
  while (text.length % 4) text += ' ';
  const oldLength = new DataView(bytes.buffer).getUint32(12, true);
  const head = Buffer.alloc(20);
  bytes.subarray(0, 20).forEach((b, i) => (head[i] = b));
  head.writeUInt32LE(text.length, 12);
  return new Uint8Array(Buffer.concat([head, Buffer.from(text), Buffer.from(bytes.subarray(20 + oldLength))]));
}

describe('read_hero_model', () => {
  it('reads views into the fetched file without copying', () => {
    const model = read_hero_model(THREE, bytes);
    expect(model.uv.buffer).toBe(bytes.buffer);
    expect(model.images[0].buffer).toBe(bytes.buffer);
    expect(model.clips[0].tracks[0].buffer).toBe(bytes.buffer);
    expect(model.positions.buffer).not.toBe(bytes.buffer);
    expect(model.positions.every((v) => v === 0)).toBe(true);
    expect(model.look).toBe(model.outfits[0][0]);
    expect(model.looks).toBe(model.outfits[0]);
  });

  it('builds outfits with the hat in place of the hair', () => {
    const model = read_hero_model(THREE, bytes);
    const plain = model.outfits[0][2], hatted = model.outfits[2][2];
    expect(hatted.name).toBe(plain.name);
    expect(hatted.hat).toBe(8934);
    expect(hatted.materials.slice(0, 5)).toEqual(plain.materials.slice(0, 5));
    expect(hatted.materials[5]).toBe(json.extras.hairFit[0].material);
    expect(hatted.materials[6]).toBe(json.extras.hats[1].material);
    expect(hatted.faces).toHaveLength(7);
    expect(model.opaque).toEqual(json.extras.opaque);
  });

  it.each([
    ['the page instead of a model', () => new TextEncoder().encode('<!doctype html><html><head><title>Kestrova Drulk</title></head></html>'), Error],
    ['no hat list', () => with_json((d) => delete d.extras.hats), TypeError],
    ['no skin', () => with_json((d) => delete d.skins), TypeError],
    ['an accessor of 32-bit integers', () => with_json((d) => (d.accessors[d.meshes[0].primitives[0].attributes.POSITION].componentType = 5125)), TypeError],
    ['a view past the end of the data', () => with_json((d) => (d.bufferViews[0].byteOffset = 1 << 30)), RangeError],
    ['a view off the float alignment', () => with_json((d) => (d.bufferViews[0].byteOffset += 2)), RangeError],
    ['a cut file', () => bytes.slice(0, 1000), RangeError],
  ])('refuses %s', (_, make, kind) => {
    expect(() => read_hero_model(THREE, make())).toThrow(kind);
  });
});
