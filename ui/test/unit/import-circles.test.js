import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { import_circles, imported_names, module_graph } from '../../tools/import-circles.js';

const src = join(dirname(fileURLToPath(import.meta.url)), '../../src');

describe('import circles', () => {
  it('finds none under src/', () => {
    const graph = module_graph(src);
    expect(graph.has('ui/controller.js')).toBe(true);
    expect(graph.get('ui/controller.js')).toContain('texts.js');
    expect(import_circles(graph)).toEqual([]);
  });

  it.each([
    ['a plain import', "import { a } from './a.js';", ['./a.js']],
    ['a default and a namespace import', "import a, * as b from '../b.js';", ['../b.js']],
    ['an import over several lines', "import {\n  a,\n  b,\n} from './a.js';", ['./a.js']],
    ['a re-export', "export { a } from './a.js';\nexport * from \"./b.js\";", ['./a.js', './b.js']],
    ['a side-effect and a dynamic import', "import './a.css.js';\nconst b = await import('./b.js');", ['./a.css.js', './b.js']],
    ['packages and local exports', "import { h } from 'react';\nexport function from_x() {}\nexport const from = 1;", []],
  ])('reads %s', (_, source, names) => {
    expect(imported_names(source)).toEqual(names);
  });

  it.each([
    ['a chain', { a: ['b'], b: ['c'], c: [] }, []],
    ['two files importing each other', { a: ['b'], b: ['a'] }, [['a', 'b']]],
    ['a file importing itself', { a: ['a'], b: ['a'] }, [['a']]],
    ['a long ring with a branch', { a: ['b', 'x'], b: ['c'], c: ['d'], d: ['a'], x: [] }, [['a', 'b', 'c', 'd']]],
    ['two separate rings', { a: ['b'], b: ['a'], c: ['d'], d: ['c', 'a'] }, [['a', 'b'], ['c', 'd']]],
  ])('in %s', (_, table, circles) => {
    expect(import_circles(new Map(Object.entries(table)))).toEqual(circles);
  });
});
