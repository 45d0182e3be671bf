// Small hand-made hero models for tests: a few joints, a few triangles, tiny textures, written
// with the generator's own GLB writer so the reader sees the real container layout.
import { GlbWriter } from '../../tools/models/glb.mjs';
import { encode_png } from '../../tools/models/png.mjs';

// joints: [{ name, parent, t: [x, y, z] }] (bind rotation identity, t relative to the parent)
// vertices: [{ p, n, uv, j: [a, b], w: [wa, wb] }]; looks: [{ name, items: [[...triangle indices], image]] }]
// clips: [{ name, seconds, keys: [{ rot: [[x, y, z, w] per joint], tra: [[x, y, z] per joint] }] }]
// images: [{ size, rgba(x, y) → [r, g, b, a], alpha }]
export function fixture_model({ joints, vertices, looks, clips, images, electric = 0, snow = 0, opaque, hat = null }) {
  const w = new GlbWriter();
  const J = w.json;
  const f32 = (rows) => Float32Array.from(rows.flat());
  const attributes = {
    POSITION: w.accessor(f32(vertices.map((v) => v.p)), 'VEC3', { minmax: true }),
    NORMAL: w.accessor(f32(vertices.map((v) => v.n ?? [0, 0, 1])), 'VEC3'),
    JOINTS_0: w.accessor(Uint8Array.from(vertices.flatMap((v) => [...(v.j ?? [0, 0]), 0, 0])), 'VEC4'),
    WEIGHTS_0: w.accessor(f32(vertices.map((v) => [...(v.w ?? [1, 0]), 0, 0])), 'VEC4'),
    TEXCOORD_0: w.accessor(f32(vertices.map((v) => v.uv ?? [0, 0])), 'VEC2'),
  };
  const world = [];
  joints.forEach((j, k) => {
    const base = j.parent >= 0 ? world[j.parent] : [0, 0, 0];
    world[k] = base.map((v, i) => v + j.t[i]);
  });
  const ibm = w.accessor(f32(world.map(([x, y, z]) => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1])), 'MAT4');
  const item = ([tris, image]) => ({ indices: w.accessor(Uint16Array.from(tris), 'SCALAR'), material: image });
  J.extras = {
    looks: looks.map((l) => ({ name: l.name, items: l.items.map(item) })),
    hats: [8933, 8934, 8935].map((id) => ({ id, ...item(hat ?? looks[0].items[0]) })),
    hairFit: [item(looks[0].items[0])],
    electric,
    snow,
    ...(opaque ? { opaque } : {}),
  };
  J.images = images.map((img) => {
    const data = new Uint8Array(img.size * img.size * 4);
    for (let y = 0; y < img.size; y++) for (let x = 0; x < img.size; x++) data.set(img.rgba(x, y), (y * img.size + x) * 4);
    return { bufferView: w.view(encode_png({ width: img.size, height: img.size, data, alpha: img.alpha ?? true })), mimeType: 'image/png' };
  });
  J.meshes = [{ primitives: [{ attributes, indices: J.extras.looks[0].items[0].indices }] }];
  J.nodes = [{ mesh: 0, skin: 0, children: [1] }, ...joints.map((j, k) => {
    const children = joints.map((c, ci) => (c.parent === k ? ci + 1 : -1)).filter((c) => c > 0);
    return { name: j.name, translation: j.t, rotation: [0, 0, 0, 1], ...(children.length ? { children } : {}) };
  })];
  J.skins = [{ joints: joints.map((_, k) => k + 1), inverseBindMatrices: ibm }];
  J.animations = clips.map((c) => {
    const input = w.accessor(Float32Array.from(c.keys.map((_, i) => (i * c.seconds) / (c.keys.length - 1))), 'SCALAR', { minmax: true });
    const samplers = [];
    joints.forEach((j, k) => {
      samplers.push({ input, output: w.accessor(f32(c.keys.map((key) => key.rot?.[k] ?? [0, 0, 0, 1])), 'VEC4') });
      samplers.push({ input, output: w.accessor(f32(c.keys.map((key) => key.tra?.[k] ?? j.t)), 'VEC3') });
    });
    return { name: c.name, samplers, channels: [] };
  });
  return w.finish();
}

// A still clip: every joint at its bind pose.
export const rest_clip = (joints, name = 'Wait_Hand', seconds = 1) => ({
  name, seconds, keys: [{ tra: joints.map((j) => j.t) }, { tra: joints.map((j) => j.t) }],
});

export const solid = (size, rgba) => ({ size, rgba: () => rgba });
