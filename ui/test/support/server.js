// Serves dist/ on 127.0.0.1 the way the launcher's asset protocol does: a path that names no file
// answers the page, and the page carries the content security policy with the script's digest.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { SCRIPT } from '../../tools/asset-list.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.glb': 'model/gltf-binary',
  '.txt': 'text/plain; charset=utf-8',
};

export const SITE = 'https://kestrova-drulk.invalid';

export function policy(dist) {
  const digest = createHash('sha256').update(readFileSync(join(dist, SCRIPT))).digest('base64');
  return [
    "default-src 'self'",
    `script-src 'self' 'sha256-${digest}'`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    `img-src 'self' data: blob: ${SITE}/uploads/news/covers/ ${SITE}/uploads/launcher/ ${SITE}/launcher/mods/images/`,
    "connect-src 'self' ipc: http://ipc.localhost",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
  ].join('; ');
}

function resolve(dist, path) {
  let key = decodeURIComponent(path.split('?')[0]).replace(/\/$/, '');
  if (key === '') key = '/index.html';
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, '/index.html']) {
    const file = normalize(join(dist, candidate));
    if (file.startsWith(dist) && existsSync(file) && statSync(file).isFile()) return file;
  }
  return null;
}

export function serve_dist(dist) {
  const csp = policy(dist);
  const server = createServer((request, response) => {
    const file = resolve(dist, request.url ?? '/');
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = csp;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      done({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((closed) => server.close(closed)) });
    });
  });
}
