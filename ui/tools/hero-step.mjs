// The generator step of the hero's files: the ten models and the still picture rendered from
// the default model by the page's own software renderer. Its sources decide when it reruns.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RACES } from './models/races.mjs';
import { build_model } from './models/model.mjs';
import { encode_png } from './models/png.mjs';
import * as THREE from 'three';
import { render_still } from './hero-still.mjs';
import { paint_floor } from '../src/hero/floor.js';

const here = new URL('.', import.meta.url).pathname;
const list = (dir) => readdirSync(join(here, '..', dir)).filter((f) => /\.(m?js)$/.test(f)).map((f) => `${dir}/${f}`);

// The floor box inside the hero box (CSS pixels): the page draws the dais there, so the still
// picture, which stands in for both, carries the dais at the same place under the figure.
const FLOOR_AT = [136, 518];

// The still picture: the default figure in its first look on its dais, as the page first shows it.
export function fallback_png(character) {
  const still = render_still(character, { race: 'MFighter', look: 0, hat: 0, angle: -0.19, time: 0 });
  const floor = paint_floor(THREE, 1);
  for (let y = 0; y < floor.height; y++) {
    for (let x = 0; x < floor.width; x++) {
      const s = (y * floor.width + x) * 4, d = ((FLOOR_AT[1] + y) * still.width + FLOOR_AT[0] + x) * 4;
      if (still.data[d + 3] === 0 && floor.data[s + 3]) still.data.set(floor.data.subarray(s, s + 4), d);
    }
  }
  return encode_png(still);
}

export const hero_step = {
  name: 'hero',
  sources: [...list('tools/models'), 'tools/hero-step.mjs', 'tools/hero-still.mjs', ...list('src/hero')],
  outputs: [...RACES.map((r) => `public/${r.asset}.glb`), 'public/fallback.png'],
  async run(root) {
    const pub = join(root, 'public');
    mkdirSync(pub, { recursive: true });
    for (const r of RACES) {
      const bytes = build_model(r);
      writeFileSync(join(pub, `${r.asset}.glb`), bytes);
      if (r.key === 'MFighter') writeFileSync(join(pub, 'fallback.png'), fallback_png(bytes));
    }
  },
};

if (process.argv[1] && new URL(import.meta.url).pathname === process.argv[1]) {
  await hero_step.run(process.argv[2] ?? join(here, '..'));
}
