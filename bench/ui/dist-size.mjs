// Sizes of the built front end: every file of dist/ as stored and Brotli-compressed the way the
// embedded asset table keeps it (quality 11 for text, 9 for models, uncompressed blocks for
// pictures that do not compress).
//
// usage (after `npm run build` in ui/): node bench/ui/dist-size.mjs
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { ASSETS } from '../../ui/tools/asset-list.js';

const dist = join(dirname(fileURLToPath(import.meta.url)), '../../ui/dist');
let raw = 0;
let packed = 0;
const rows = [];
for (const asset of ASSETS) {
  const bytes = readFileSync(join(dist, asset.key));
  const quality = asset.stored ? 0 : asset.key.endsWith('.glb') ? 9 : 11;
  const stream = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: quality, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  raw += bytes.length;
  packed += stream.length;
  rows.push([asset.key, bytes.length, stream.length]);
}
for (const [key, size, stored] of rows.sort((a, b) => b[1] - a[1])) console.log(`${key.padEnd(28)} ${String(size).padStart(9)} ${String(stored).padStart(9)}`);
console.log(`${'total'.padEnd(28)} ${String(raw).padStart(9)} ${String(packed).padStart(9)}  (${(raw / 1048576).toFixed(2)} MiB, ${(packed / 1048576).toFixed(2)} MiB compressed)`);
