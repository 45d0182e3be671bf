// Makes every generated file of the page (fonts, pictures, models), each step only when its
// sources changed since it last ran.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cached_step } from './cache.js';
import { fonts_step } from './fonts.js';
import { art_step } from './art.js';
import { hero_step } from './hero-step.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

for (const step of [fonts_step, art_step, hero_step]) {
  const started = Date.now();
  const ran = await cached_step({
    root,
    name: step.name,
    sources: [...step.sources, 'tools/cache.js'],
    outputs: step.outputs,
    run: () => step.run(root),
  });
  console.log(`${step.name}: ${ran ? `made in ${Date.now() - started} ms` : 'up to date'}`);
}
