// The module graph of the page's sources and the import circles in it. A circle means no module of
// it can be loaded, read or tested without all the others, so the front end's tests keep src/ free
// of them.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

// Static imports, re-exports and side-effect imports (over several lines too), and dynamic
// imports of a fixed name. Only relative names are files of the tree; packages are not followed.
const IMPORT = /\b(?:import|export)\b[\w\s{},*$]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g;

export function imported_names(source) {
  return [...source.matchAll(IMPORT)].map((match) => match[1] ?? match[2]).filter((name) => name.startsWith('.'));
}

function source_files(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && /\.m?js$/.test(entry.name))
    .map((entry) => join(entry.parentPath, entry.name));
}

// file (relative to root) -> the files it imports (relative to root)
export function module_graph(root) {
  const graph = new Map();
  for (const file of source_files(root)) {
    const names = imported_names(readFileSync(file, 'utf8'));
    graph.set(relative(root, file), names.map((name) => relative(root, resolve(dirname(file), name))));
  }
  return graph;
}

// Every circle as the sorted list of its files (the strongly connected parts of more than one
// file, and files that import themselves), in a stable order.
export function import_circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on_stack = new Set();
  const circles = [];
  let next = 0;
  const visit = (file) => {
    index.set(file, next);
    low.set(file, next);
    next += 1;
    stack.push(file);
    on_stack.add(file);
    for (const target of graph.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file), low.get(target)));
      } else if (on_stack.has(target)) {
        low.set(file, Math.min(low.get(file), index.get(target)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const part = [];
    let member;
    do {
      member = stack.pop();
      on_stack.delete(member);
      part.push(member);
    } while (member !== file);
    if (part.length > 1 || (graph.get(file) ?? []).includes(file)) circles.push(part.sort());
  };
  for (const file of [...graph.keys()].sort()) if (!index.has(file)) visit(file);
  return circles.sort((a, b) => a[0].localeCompare(b[0]));
}
