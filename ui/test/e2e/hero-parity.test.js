// The WebGL view against the software renderer in Chromium's software WebGL: the same model,
// outfit, pose and angle give the same picture within a small tolerance.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeFileSync } from 'node:fs';
import { open_hero_browser } from '../support/hero-page.js';
import { shot } from '../support/browser.js';

let hero, page;
beforeAll(async () => {
  hero = await open_hero_browser();
  page = await hero.browser.newPage();
  await page.goto(hero.server.url);
  await page.waitForFunction(() => window.heroReady);
});
afterAll(async () => {
  await hero?.close();
});

// Draws one frame both ways in the page (720 x 624 at 15 frames a second) and compares them there.
async function both(options) {
  return page.evaluate(async ({ race, row, look, time, gesture, angle, season }) => {
    const { THREE, read_hero_model, make_webgl_renderer, make_software_renderer, race_scale, model_path, season_glint } = window.hero;
    const bytes = await (await fetch(model_path(race))).arrayBuffer();
    const model = read_hero_model(THREE, bytes);
    const outfit = model.outfits[row][look];
    model.select(outfit);
    const images = await window.hero.decode_images(model, outfit);
    const pixels = window.hero.pixels_of(images);
    model.pose(time, gesture, time);
    const scale = race_scale(race), glint = season_glint(season);
    const canvas = document.createElement('canvas');
    const draw = make_webgl_renderer(THREE, model, images, canvas, () => 15);
    draw(angle, scale, glint, time);
    const gl = canvas.getContext('webgl2');
    const raw = new Uint8Array(720 * 624 * 4);
    gl.readPixels(0, 0, 720, 624, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    const webgl = new Uint8Array(raw.length);
    for (let y = 0; y < 624; y++) webgl.set(raw.subarray((623 - y) * 2880, (624 - y) * 2880), y * 2880);
    const soft = make_software_renderer(model, pixels, 720, 624, 564)(angle, scale, glint, time);
    const large = document.createElement('canvas');
    make_webgl_renderer(THREE, model, images, large, () => 60)(angle, scale, glint, time);
    // Side by side over a dark ground, for looking at.
    const sheet = document.createElement('canvas');
    sheet.width = 1440;
    sheet.height = 624;
    const out = sheet.getContext('2d');
    out.fillStyle = '#1e1e1e';
    out.fillRect(0, 0, 1440, 624);
    const layer = document.createElement('canvas');
    layer.width = 720;
    layer.height = 624;
    for (const [pic, x] of [[new Uint8ClampedArray(webgl.buffer), 0], [soft, 720]]) {
      layer.getContext('2d').putImageData(new ImageData(pic, 720, 624), 0, 0);
      out.drawImage(layer, x, 0);
    }
    let both = 0, edge = 0, covered = 0, sum = 0;
    const over = [0, 0, 0];
    for (let i = 0; i < soft.length; i += 4) {
      const a = webgl[i + 3] > 127, b = soft[i + 3] > 127;
      if (a || b) covered++;
      if (a !== b) edge++;
      if (!a || !b) continue;
      both++;
      const d = Math.max(Math.abs(webgl[i] - soft[i]), Math.abs(webgl[i + 1] - soft[i + 1]), Math.abs(webgl[i + 2] - soft[i + 2]));
      sum += d;
      [24, 48, 96].forEach((t, k) => d > t && over[k]++);
    }
    return { size: [canvas.width, canvas.height], large: [large.width, large.height], both, edge: edge / covered, mean: sum / both, over: over.map((n) => n / both), sheet: sheet.toDataURL('image/png') };
  }, options);
}

describe('WebGL against software', () => {
  it.each([
    ['MFighter', 0, 0, 0, 0, -0.19, 'classic'],
    ['FElf', 1, 5, 1.2, 4, 0.6, 'winter'],
    ['MOrc', 0, 3, 0.7, 0, -1.1, 'halloween'],
    ['FDwarf', 2, 4, 2.0, 6, 2.8, 'valentine'],
  ])('%s outfit %i/%i at %f s', async (race, row, look, time, gesture, angle, season) => {
    const r = await both({ race, row, look, time, gesture, angle, season });
    writeFileSync(shot(`hero-parity-${race}`), Buffer.from(r.sheet.split(',')[1], 'base64'));
    expect(r.size).toEqual([720, 624]);
    expect(r.large).toEqual([1080, 936]);
    expect(r.both).toBeGreaterThan(20000);
    // Per-pixel against per-vertex light and filtered against point-sampled textures: close on
    // average, rarely far apart, and the same outline but for antialiased edges.
    expect(r.mean).toBeLessThan(14);
    expect(r.over[1]).toBeLessThan(0.08);
    expect(r.over[2]).toBeLessThan(0.025);
    expect(r.edge).toBeLessThan(0.03);
  });
});
