// Keeps a browser page on loopback: requests for the site's pictures are answered with pictures
// of the built art, and every other request that does not go to 127.0.0.1 is refused before it
// leaves the browser.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DIST } from './browser.js';
import { SITE } from './site-fixtures.js';

const STAND_INS = ['arena.webp', 'guide.webp', 'siege.webp', 'kd.png'];
const TYPES = { webp: 'image/webp', png: 'image/png' };

export async function keep_on_loopback(page, { broken = [] } = {}) {
  await page.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => {
      const url = new URL(route.request().url());
      const picture = /\.(webp|png|jpe?g)$/i.test(url.pathname);
      if (url.origin !== SITE || !picture || broken.includes(url.pathname)) return route.abort('addressunreachable');
      let seed = 0;
      for (const char of url.pathname) seed = (seed * 31 + char.charCodeAt(0)) >>> 0;
      const file = STAND_INS[seed % STAND_INS.length];
      return route.fulfill({ status: 200, contentType: TYPES[file.split('.').pop()], body: readFileSync(join(DIST, file)) });
    },
  );
}
