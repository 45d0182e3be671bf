// Writes the ten hero models into public/: `node tools/gen-models.mjs [outDir]`.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RACES } from './models/races.mjs';
import { build_model } from './models/model.mjs';

const out = process.argv[2] ?? new URL('../public', import.meta.url).pathname;
mkdirSync(out, { recursive: true });
for (const r of RACES) {
  const bytes = build_model(r);
  writeFileSync(join(out, `${r.asset}.glb`), bytes);
  console.log(`${r.asset}.glb ${(bytes.length / 1048576).toFixed(2)} MB`);
}
