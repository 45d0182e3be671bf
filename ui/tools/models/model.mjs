// Assembles one figure into a GLB file with the layout the page's reader expects.
import { build_skeleton } from './skeleton.mjs';
import { build_figure } from './figure.mjs';
import { build_clips } from './clips.mjs';
import { electric_image, snow_image } from './effects.mjs';
import { encode_png } from './png.mjs';
import { GlbWriter } from './glb.mjs';
import { make_rng, seed_of } from './rng.mjs';

export const HAT_IDS = [8933, 8934, 8935];

export function build_model(r) {
  const rng = make_rng(seed_of(r.key));
  const skel = build_skeleton(r);
  const fig = build_figure(r, skel);
  const clips = build_clips(skel, r, rng);
  const mesh = fig.mesh;
  if (mesh.count >= 65536) throw new Error(`${r.key}: ${mesh.count} vertices`);
  if (mesh.pos.some(Number.isNaN) || mesh.nrm.some(Number.isNaN)) throw new Error(`${r.key}: a shape has undefined points`);

  // Images: each look's armour, then the head, hair, the three hats and the two effects.
  const atlases = [...fig.atlases, fig.head.atlas, ...fig.hairItems.map((h) => h.atlas), ...fig.hatAtlases];
  const imageOf = new Map(atlases.map((a, i) => [a, i]));
  const pictures = atlases.map((a) => a.render());
  const electric = pictures.push(electric_image(seed_of(`${r.key}:electric`))) - 1;
  const snow = pictures.push(snow_image(seed_of(`${r.key}:snow`))) - 1;
  if (pictures.length !== r.images) throw new Error(`${r.key}: ${pictures.length} images, expected ${r.images}`);

  const w = new GlbWriter();
  const J = w.json;
  const attr = {
    POSITION: w.accessor(Float32Array.from(mesh.pos), 'VEC3', { target: 34962, minmax: true }),
    NORMAL: w.accessor(Float32Array.from(mesh.nrm), 'VEC3', { target: 34962 }),
    JOINTS_0: w.accessor(Uint8Array.from(mesh.jnt), 'VEC4', { target: 34962 }),
    WEIGHTS_0: w.accessor(Float32Array.from(mesh.wgt), 'VEC4', { target: 34962 }),
    TEXCOORD_0: w.accessor(Float32Array.from(mesh.uv), 'VEC2', { target: 34962 }),
  };
  const indexCache = new Map();
  // Pieces with the same triangles (the gloves of every plate look, say) share one list.
  const indices = (part) => {
    const key = part.join();
    if (!indexCache.has(key)) indexCache.set(key, w.accessor(Uint16Array.from(part), 'SCALAR', { target: 34963, minmax: true }));
    return indexCache.get(key);
  };
  const item = (part, atlas) => ({ indices: indices(part), material: imageOf.get(atlas) });
  const shared = [item(fig.head.part, fig.head.atlas), ...fig.hairItems.map((h) => item(h.part, h.atlas))];
  const looks = fig.looks.map((look) => {
    const out = { name: look.name, items: [...look.items.map((it) => item(it.part, it.atlas)), ...shared] };
    if (r.key === 'MFighter') Object.assign(out, { desc: look.style.desc, color: look.style.color, ids: look.style.ids });
    return out;
  });
  const hatIndices = indices(fig.hatPart);
  const hats = HAT_IDS.map((id, k) => ({ id, indices: hatIndices, material: imageOf.get(fig.hatAtlases[k]) }));
  const hairFit = [item(fig.fit.part, fig.fit.atlas)];

  const ibm = new Float32Array(skel.joints.length * 16);
  skel.joints.forEach((j, k) => {
    ibm.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -j.world[0], -j.world[1], -j.world[2], 1], k * 16);
  });
  const ibmAcc = w.accessor(ibm, 'MAT4');

  J.images = pictures.map((p) => ({ bufferView: w.view(encode_png(p)), mimeType: 'image/png' }));
  J.samplers = [{ magFilter: 9729, minFilter: 9987, wrapS: 10497, wrapT: 10497 }];
  J.textures = pictures.map((_, i) => ({ sampler: 0, source: i }));
  const opaqueList = pictures.map((p, i) => (i !== electric && alpha_is_full(p) ? i : -1)).filter((i) => i >= 0);
  J.materials = pictures.map((p, i) => ({
    name: `image${i}`, doubleSided: true, pbrMetallicRoughness: { baseColorTexture: { index: i }, metallicFactor: 0, roughnessFactor: 0.8 },
    ...(alpha_is_full(p) ? {} : { alphaMode: 'MASK', alphaCutoff: 0.31 }),
  }));
  J.meshes = [{ name: `${r.key}_body`, primitives: looks[0].items.map((it) => ({ attributes: attr, indices: it.indices, material: it.material })) }];
  J.nodes = [{ name: r.key, mesh: 0, skin: 0, children: [1] }];
  skel.joints.forEach((j, k) => {
    const children = skel.joints.map((c, ci) => (c.parent === k ? ci + 1 : -1)).filter((c) => c >= 0);
    J.nodes.push({ name: j.name, translation: j.local.map(Math.fround), rotation: [0, 0, 0, 1], ...(children.length ? { children } : {}) });
  });
  J.skins = [{ joints: skel.joints.map((_, k) => k + 1), inverseBindMatrices: ibmAcc, skeleton: 1 }];
  // Tracks that hold still (most joints in most clips) are stored once and shared by the
  // samplers that need the same keys.
  const trackCache = new Map();
  const track = (array, type) => {
    const key = `${type}:${Buffer.from(array.buffer, array.byteOffset, array.byteLength).toString('base64')}`;
    if (!trackCache.has(key)) trackCache.set(key, w.accessor(array, type));
    return trackCache.get(key);
  };
  J.animations = clips.map((c) => {
    const input = w.accessor(c.times, 'SCALAR', { minmax: true });
    const samplers = [], channels = [];
    skel.joints.forEach((_, k) => {
      samplers.push({ input, output: track(c.rot[k], 'VEC4') });
      samplers.push({ input, output: track(c.tra[k], 'VEC3') });
      channels.push({ sampler: 2 * k, target: { node: k + 1, path: 'rotation' } });
      channels.push({ sampler: 2 * k + 1, target: { node: k + 1, path: 'translation' } });
    });
    return { name: c.name, samplers, channels };
  });
  J.scenes = [{ nodes: [0] }];
  J.scene = 0;
  J.extras = { looks, hats, hairFit, electric, snow, ...(r.key === 'MFighter' ? {} : { opaque: opaqueList }) };
  return w.finish();
}

function alpha_is_full(p) {
  if (!p.alpha) return true;
  for (let i = 3; i < p.data.length; i += 4) if (p.data[i] !== 255) return false;
  return true;
}
