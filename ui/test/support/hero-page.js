// A page that loads the hero's own modules straight from the source tree (three.js through an
// import map), served on 127.0.0.1, for browser tests of the renderers apart from the interface.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch_chromium } from '../../tools/chromium.js';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../..');
const TYPES = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.glb': 'model/gltf-binary', '.png': 'image/png', '.html': 'text/html' };

export const HERO_PAGE = `<!doctype html><html><head><meta charset="utf-8">
<script type="importmap">{"imports":{"three":"/node_modules/three/build/three.module.js"}}</script>
<script type="module">
import * as THREE from 'three';
import { read_hero_model } from '/src/hero/reader.js';
import { make_webgl_renderer } from '/src/hero/webgl.js';
import { make_software_renderer } from '/src/hero/software.js';
import { race_scale, model_path } from '/src/hero/races.js';
import { season_glint } from '/src/hero/shading.js';
import { decode_images, pixels_of } from '/src/hero/images.js';
window.hero = { THREE, read_hero_model, make_webgl_renderer, make_software_renderer, race_scale, model_path, season_glint, decode_images, pixels_of };
window.heroReady = true;
</script></head><body style="margin:0;background:#000"></body></html>`;

export function serve_sources() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent((request.url ?? '/').split('?')[0]);
    if (path === '/') return response.writeHead(200, { 'Content-Type': 'text/html' }).end(HERO_PAGE);
    const model = /^\/[A-Za-z]+\.glb$/.test(path) || path === '/fallback.png';
    const file = normalize(join(ui, model ? join('public', path) : path));
    if (!file.startsWith(ui) || !existsSync(file) || !statSync(file).isFile()) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => done({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((c) => server.close(c)) }));
  });
}

// Chromium's software WebGL (SwiftShader), as on a machine without a GPU.
export const WEBGL_ARGS = ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];

// One Chromium with software WebGL and one server (the source page, or a built dist/ folder).
export async function open_hero_browser(serve = serve_sources) {
  const server = await serve();
  const browser = await launch_chromium({ args: WEBGL_ARGS });
  return { server, browser, close: async () => {
    await browser.close();
    await server.close();
  } };
}
