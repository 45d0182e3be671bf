// Frame costs of the hero against its targets: skinning of the selected outfit (< 1 ms), the
// software renderer at 720 x 624 in node and in Chromium (<= 16 ms), and the WebGL view at both
// buffer sizes in Chromium's software WebGL (goal <= 8 ms at 1080 x 936).
// Run after `npm run build` (the models in public/): node bench/hero.mjs
import { readFileSync } from 'node:fs';
import * as THREE from 'three';
import { read_hero_model } from '../src/hero/reader.js';
import { make_software_renderer } from '../src/hero/software.js';
import { decode_png } from '../tools/models/png.mjs';
import { open_hero_browser } from '../test/support/hero-page.js';

const FRAMES = 120;
const stats = (ms) => {
  const s = [...ms].sort((a, b) => a - b);
  return `median ${s[s.length >> 1].toFixed(2)} ms, p95 ${s[Math.floor(s.length * 0.95)].toFixed(2)} ms`;
};

function node_side(race, row, look) {
  const model = read_hero_model(THREE, new Uint8Array(readFileSync(new URL(`../public/${race === 'MFighter' ? 'character' : race}.glb`, import.meta.url))));
  const outfit = model.outfits[row][look];
  model.select(outfit);
  const images = model.images.map((v, i) => (outfit.materials.includes(i) || i === model.electric || i === model.snow ? decode_png(v) : null));
  const render = make_software_renderer(model, images, 720, 624, 564);
  const skin = [], soft = [];
  for (let f = 0; f < FRAMES; f++) {
    const t = f / 30;
    let t0 = performance.now();
    model.pose(t, 4, t % 3, 1, 7, t % 4);
    skin.push(performance.now() - t0);
    t0 = performance.now();
    render(-0.19 + t * 0.3, 1.04, [1, 0.78, 0.5], t);
    soft.push(performance.now() - t0);
  }
  const vertices = new Set(outfit.faces.flatMap((f) => Array.from(f))).size;
  console.log(`node ${race} ${outfit.name}${outfit.hat ? ' hat' : ''} (${vertices} vertices): skinning ${stats(skin)}; software 720x624 ${stats(soft)}`);
}

async function page_side() {
  const hero = await open_hero_browser();
  const page = await hero.browser.newPage();
  await page.goto(hero.server.url);
  await page.waitForFunction(() => window.heroReady);
  const result = await page.evaluate(async (frames) => {
    const { THREE, read_hero_model, make_webgl_renderer, make_software_renderer } = window.hero;
    const model = read_hero_model(THREE, await (await fetch('/character.glb')).arrayBuffer());
    const outfit = model.outfits[1][5];
    model.select(outfit);
    const images = await window.hero.decode_images(model, outfit);
    const pixels = window.hero.pixels_of(images);
    const out = {};
    const gl = (rate) => {
      const canvas = document.createElement('canvas');
      document.body.append(canvas);
      const draw = make_webgl_renderer(THREE, model, images, canvas, () => rate);
      const ctx = canvas.getContext('webgl2');
      const px = new Uint8Array(4);
      const ms = [];
      for (let f = 0; f < frames; f++) {
        model.pose(f / 30, 4, (f / 30) % 3);
        const t0 = performance.now();
        draw(f * 0.01, 1.04, [1, 0.78, 0.5], f / 30);
        ctx.readPixels(0, 0, 1, 1, ctx.RGBA, ctx.UNSIGNED_BYTE, px); // waits for the frame to finish
        ms.push(performance.now() - t0);
      }
      canvas.remove();
      return ms;
    };
    out.webgl720 = gl(15);
    out.webgl1080 = gl(60);
    const render = make_software_renderer(model, pixels, 720, 624, 564);
    const canvas = document.createElement('canvas');
    canvas.width = 720;
    canvas.height = 624;
    const ctx = canvas.getContext('2d');
    out.soft = [];
    for (let f = 0; f < frames; f++) {
      model.pose(f / 30, 4, (f / 30) % 3);
      const t0 = performance.now();
      ctx.putImageData(new ImageData(render(f * 0.01, 1.04, [1, 0.78, 0.5], f / 30), 720, 624), 0, 0);
      out.soft.push(performance.now() - t0);
    }
    return out;
  }, FRAMES);
  console.log(`chromium WebGL (SwiftShader) 720x624: ${stats(result.webgl720)}`);
  console.log(`chromium WebGL (SwiftShader) 1080x936: ${stats(result.webgl1080)}`);
  console.log(`chromium software 720x624 with putImageData: ${stats(result.soft)}`);
  await hero.close();
}

node_side('MFighter', 0, 3);
node_side('MFighter', 1, 5);
node_side('MOrc', 0, 0);
await page_side();
