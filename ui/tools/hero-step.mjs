// The generator step of the hero's files: the ten models and the still picture rendered from
// the default model by the page's own software renderer. Its sources decide when it reruns.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RACES } from './models/races.mjs';
import { build_model } from './models/model.mjs';
import { encode_png } from './models/png.mjs';
import { render_still } from './hero-still.mjs';

const here = new URL('.', import.meta.url).pathname;
const list = (dir) => readdirSync(join(here, '..', dir)).filter((f) => /\.(m?js)$/.test(f)).map((f) => `${dir}/${f}`);

// The still picture: the default figure in its first look, as the page first shows it.
export function fallback_png(character) {
  const still = render_still(character, { race: 'MFighter', look: 0, hat: 0, angle: -0.19, time: 0 });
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
