// One Chromium and one dist/ server per browser test file; each page gets the fake backend before
// its own script runs.
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch_chromium } from '../../tools/chromium.js';
import { install_fake_backend } from './fake-backend.js';
import { serve_dist } from './server.js';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = join(ui, 'dist');
export const SHOTS = join(ui, 'test-output');

export async function open_browser() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is missing: run npm run build first');
  mkdirSync(SHOTS, { recursive: true });
  const server = await serve_dist(DIST);
  const browser = await launch_chromium();
  const errors = [];
  return {
    server,
    errors,
    async page({ width = 1240, height = 748, fake = {}, storage = {} } = {}) {
      const page = await browser.newPage();
      await page.setViewportSize({ width, height });
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => {
        if (message.type() === 'error' && !/Missing model|3D view/.test(message.text())) errors.push(message.text());
      });
      await page.addInitScript(
        ([values]) => {
          if (sessionStorage.getItem('kd-seeded')) return;
          sessionStorage.setItem('kd-seeded', '1');
          localStorage.clear();
          for (const [key, value] of Object.entries(values)) localStorage.setItem(`kestrova.desktop.${key}`, value);
        },
        [storage],
      );
      await page.addInitScript({ content: `(${install_fake_backend})(window, ${JSON.stringify(fake)});` });
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

export const shot = (name) => join(SHOTS, `${name}.png`);

// Waits until the main screen is revealed and the launch screen is gone.
export async function revealed(page) {
  await page.waitForFunction(() => !document.getElementById('launchScreen') && !document.getElementById('app').inert);
}
