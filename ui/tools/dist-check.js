// Checks what the build wrote to dist/: exactly the files of the asset table, one script and one
// style sheet under their fixed names, and no inline script in the page.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { ASSET_KEYS } from './asset-list.js';

function walk(folder, root = folder, found = []) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, root, found);
    else found.push('/' + relative(root, path).split(sep).join('/'));
  }
  return found;
}

export function check_dist(folder) {
  const problems = [];
  const files = walk(folder).sort();
  const expected = new Set(ASSET_KEYS);
  for (const file of files) if (!expected.has(file)) problems.push(`unexpected file ${file}`);
  for (const key of ASSET_KEYS) if (!files.includes(key)) problems.push(`missing file ${key}`);
  const scripts = files.filter((file) => file.endsWith('.js'));
  const styles = files.filter((file) => file.endsWith('.css'));
  if (scripts.length !== 1) problems.push(`expected one script, found ${scripts.length}`);
  if (styles.length !== 1) problems.push(`expected one style sheet, found ${styles.length}`);
  if (files.includes('/index.html')) {
    const page = readFileSync(join(folder, 'index.html'), 'utf8');
    for (const tag of page.match(/<script\b[^>]*>/gi) ?? []) {
      if (!/\bsrc\s*=/.test(tag)) problems.push('inline script in index.html');
    }
    if (/\son[a-z]+\s*=/i.test(page.replace(/<script\b[\s\S]*?<\/script>/gi, ''))) problems.push('inline event handler in index.html');
  }
  return problems;
}

export function dist_check_plugin() {
  let out = 'dist';
  return {
    name: 'kd-dist-check',
    apply: 'build',
    configResolved(config) {
      out = config.build.outDir;
    },
    closeBundle() {
      const problems = check_dist(out);
      if (problems.length) throw new Error(`dist/ does not match the asset table:\n  ${problems.join('\n  ')}`);
    },
  };
}
