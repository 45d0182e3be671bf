// Stand-ins for the hero's files until the model generator makes them: ten small valid binary glTF
// models under the hero's names and a still picture of an armoured figure.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RACES } from './asset-list.js';
import { render_svgs } from './render-svg.js';
import { standin_hero } from '../art/standin-hero.js';

const MODELS = ['character', ...RACES];

function pad(buffer, fill) {
  const extra = (4 - (buffer.length % 4)) % 4;
  return Buffer.concat([buffer, Buffer.alloc(extra, fill)]);
}

// A four-sided standing prism: the least a renderer can show, and a valid model.
export function standin_glb(name) {
  const positions = new Float32Array([0, 0, 0.3, 0.3, 0, 0, 0, 0, -0.3, -0.3, 0, 0, 0, 1.8, 0]);
  const indices = new Uint16Array([0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 3, 2, 0, 2, 1]);
  const bin = pad(Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]), 0);
  const json = {
    asset: { version: '2.0', generator: 'kestrova stand-in' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ name, mesh: 0 }],
    meshes: [{ name, primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.byteLength, target: 34962 },
      { buffer: 0, byteOffset: positions.byteLength, byteLength: indices.byteLength, target: 34963 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 5, type: 'VEC3', min: [-0.3, 0, -0.3], max: [0.3, 1.8, 0.3] },
      { bufferView: 1, componentType: 5123, count: indices.length, type: 'SCALAR' },
    ],
  };
  const text = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + text.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.writeUInt32LE(type, 4);
    return Buffer.concat([head, data]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, text), chunk(0x004e4942, bin)]);
}

export const hero_step = {
  name: 'hero',
  sources: ['tools/hero-assets.js', 'art/standin-hero.js', 'art/lib.js', 'tools/render-svg.js'],
  outputs: [...MODELS.map((model) => `public/${model}.glb`), 'public/fallback.png'],
  async run(root) {
    const pub = join(root, 'public');
    mkdirSync(pub, { recursive: true });
    for (const model of MODELS) writeFileSync(join(pub, `${model}.glb`), standin_glb(model));
    await render_svgs(root, [
      { svg: standin_hero(), width: 720, height: 624, scale: 1, done: (png) => writeFileSync(join(pub, 'fallback.png'), png) },
    ]);
  },
};
