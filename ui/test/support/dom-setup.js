// Every DOM test starts from the real page skeleton, empty local storage, no listeners or timers
// left by an earlier test, and no network: a model fetch answers 404 unless the test says otherwise.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, vi } from 'vitest';

const page = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../index.html'), 'utf8');
const inner = page.slice(page.indexOf('>', page.indexOf('<body')) + 1, page.lastIndexOf('</body>'));

const added = [];
for (const target of [document, window]) {
  const add = target.addEventListener.bind(target);
  target.addEventListener = (type, listener, options) => {
    added.push([target, type, listener, options]);
    add(type, listener, options);
  };
}

const intervals = new Set();
const setInterval_ = window.setInterval.bind(window);
window.setInterval = (...args) => {
  const id = setInterval_(...args);
  intervals.add(id);
  return id;
};

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = 'uk';
  for (const name of document.body.getAttributeNames()) document.body.removeAttribute(name);
  document.body.dataset.season = 'classic';
  document.body.innerHTML = inner;
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  for (const [target, type, listener, options] of added.splice(0)) target.removeEventListener(type, listener, options);
  for (const id of intervals) clearInterval(id);
  intervals.clear();
  for (const name of ['kdTray', '__KD_TEST__', '__KD_SOFTWARE__', '__KD_RACE__', '__KD_FPS__', '__KD_ONLINE__', '__KD_FAKE__', '__KD_INVOKE__']) delete window[name];
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});
