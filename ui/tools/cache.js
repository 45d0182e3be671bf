// Generated files are rebuilt only when their generator's sources change: each step records the
// hash of its sources beside the build, and is skipped while that hash holds and its outputs exist.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

function files_of(path) {
  if (!statSync(path).isDirectory()) return [path];
  return readdirSync(path)
    .sort()
    .flatMap((name) => files_of(join(path, name)));
}

export function hash_sources(root, sources) {
  const hash = createHash('sha256');
  for (const source of sources) {
    for (const file of files_of(join(root, source))) {
      hash.update(relative(root, file));
      hash.update('\0');
      hash.update(readFileSync(file));
      hash.update('\0');
    }
  }
  return hash.digest('hex');
}

export async function cached_step({ root, name, sources, outputs, run }) {
  const folder = join(root, '.gen-cache');
  const stamp = join(folder, `${name}.sha256`);
  const digest = hash_sources(root, sources);
  const fresh = existsSync(stamp) && readFileSync(stamp, 'utf8') === digest && outputs.every((out) => existsSync(join(root, out)));
  if (fresh) return false;
  await run();
  const missing = outputs.filter((out) => !existsSync(join(root, out)));
  if (missing.length) throw new Error(`${name}: did not write ${missing.join(', ')}`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(stamp, digest);
  return true;
}
