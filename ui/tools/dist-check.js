// Checks what the build wrote to dist/: exactly the files of the asset table, the scripts of the list
// and one style sheet under their fixed names, and no inline script in the page. `expected` null
// accepts any set of files with one script (the C++ tests' small fixture), the other rules still hold.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { ASSET_KEYS } from './asset-list.js';

// Every file below folder as a URL path with a leading slash.
export function walk(folder, root = folder, found = []) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, root, found);
    else found.push('/' + relative(root, path).split(sep).join('/'));
  }
  return found;
}

export function check_dist(folder, expected = ASSET_KEYS) {
  const problems = [];
  const files = walk(folder).sort();
  if (expected) {
    const known = new Set(expected);
    for (const file of files) if (!known.has(file)) problems.push(`unexpected file ${file}`);
    for (const key of expected) if (!files.includes(key)) problems.push(`missing file ${key}`);
  }
  const scripts = files.filter((file) => file.endsWith('.js'));
  const styles = files.filter((file) => file.endsWith('.css'));
  const wanted = expected ? expected.filter((key) => key.endsWith('.js')).length : 1;
  if (scripts.length !== wanted) problems.push(`expected ${wanted === 1 ? 'one script' : `${wanted} scripts`}, found ${scripts.length}`);
  if (styles.length !== 1) problems.push(`expected one style sheet, found ${styles.length}`);
  for (const file of files.filter((name) => name.endsWith('.html'))) {
    const page = readFileSync(join(folder, file), 'utf8');
    const name = file.slice(1);
    for (const tag of page.match(/<script\b[^>]*>/gi) ?? []) {
      if (!/\bsrc\s*=/.test(tag)) problems.push(`inline script in ${name}`);
    }
    if (/\son[a-z]+\s*=/i.test(page.replace(/<script\b[\s\S]*?<\/script>/gi, ''))) problems.push(`inline event handler in ${name}`);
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
