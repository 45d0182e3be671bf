// Contact sheets of every race in both renderers (WebGL, software) for looking at the figures:
// node tools/models/shots.mjs <out-dir> [tag]. Uses the generated models in public/.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { open_hero_browser } from '../../test/support/hero-page.js';
import { RACES } from './races.mjs';

const out = process.argv[2] ?? 'test-output';
const tag = process.argv[3] ?? 'now';
const SHEETS = {
  body: [[0, 3, 0, -0.19], [1, 5, 0, -0.19], [0, 4, 0, 0.9], [2, 1, 1.2, -0.19]],
  face: [[0, 0, 0, -0.3], [0, 5, 0, 1.2], [1, 3, 0, -0.19], [2, 4, 0, 0.4], [3, 2, 0, -0.6]],
};
mkdirSync(out, { recursive: true });
const hero = await open_hero_browser();
const page = await hero.browser.newPage();
await page.goto(hero.server.url);
await page.waitForFunction(() => window.heroReady);
for (const [kind, outfits] of Object.entries(SHEETS)) for (const engine of ['webgl', 'software']) {
  const sheet = await page.evaluate(async ({ races, outfits, engine, kind }) => {
    const { THREE, read_hero_model, make_webgl_renderer, make_software_renderer, race_scale, model_path, season_glint } = window.hero;
    const CW = 300, CH = 548;
    const sheet = document.createElement('canvas');
    sheet.width = CW * outfits.length * 5;
    sheet.height = CH * 2;
    const out = sheet.getContext('2d');
    out.fillStyle = '#22252b';
    out.fillRect(0, 0, sheet.width, sheet.height);
    for (const [ri, race] of races.entries()) {
      const bytes = await (await fetch(model_path(race))).arrayBuffer();
      for (const [oi, [row, look, time, angle]] of outfits.entries()) {
        const model = read_hero_model(THREE, bytes);
        const outfit = model.outfits[row][Math.min(look, model.looks.length - 1)];
        model.select(outfit);
        const images = await window.hero.decode_images(model, outfit);
        model.pose(time, time ? 4 : 0, time);
        if (kind === 'face') {
          // Close-up: the head scaled up about its centre and moved into the picture.
          const head = model.bones[6].mat.elements;
          const [hx, hy, hz] = [head[12], head[13] + 0.03, head[14]];
          const p = model.positions;
          for (let i = 0; i < p.length; i += 3) {
            p[i] = (p[i] - hx) * 3.2;
            p[i + 1] = (p[i + 1] - hy) * 3.2 + 0.27;
            p[i + 2] = (p[i + 2] - hz) * 3.2;
          }
        }
        const scale = race_scale(race), glint = season_glint('classic');
        const layer = document.createElement('canvas');
        layer.width = 720;
        layer.height = 624;
        if (engine === 'webgl') {
          make_webgl_renderer(THREE, model, images, layer, () => 15)(angle, scale, glint, time);
        } else {
          const soft = make_software_renderer(model, window.hero.pixels_of(images), 720, 624, 564)(angle, scale, glint, time);
          layer.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(soft.buffer), 720, 624), 0, 0);
        }
        const x = ((ri % 5) * outfits.length + oi) * CW, y = Math.floor(ri / 5) * CH;
        out.drawImage(layer, 210, 20, CW, CH, x, y, CW, CH);
        out.fillStyle = '#aab';
        out.font = '14px sans-serif';
        out.fillText(`${race} ${outfit.name} ${outfit.hat || ''}`, x + 6, y + 16);
      }
    }
    return sheet.toDataURL('image/png');
  }, { races: RACES.map((r) => r.key), outfits, engine, kind });
  writeFileSync(join(out, `hero-${tag}-${kind}-${engine}.png`), Buffer.from(sheet.split(',')[1], 'base64'));
}
await hero.close();
