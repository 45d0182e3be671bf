// Renders the drawings of art/ into public/ (pictures of the page) and generated/ (the program
// icon): PNG for the logo, seal and classic scene, WebP for the seasonal pictures and covers.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { logo } from '../art/logo.js';
import { seal } from '../art/seal.js';
import { scene } from '../art/scene.js';
import { COVERS, COVER_SIZE } from '../art/covers.js';
import { crest } from '../art/crests.js';
import { make_ico, png_to_webp, render_svgs } from './render-svg.js';

const SEASONS = ['winter', 'halloween', 'valentine'];
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

export const art_step = {
  name: 'art',
  sources: ['art', 'tools/art.js', 'tools/render-svg.js', 'tools/chromium.js'],
  outputs: [
    'public/logo.png',
    ...SEASONS.map((season) => `public/logo-${season}.webp`),
    'public/kd.png',
    'public/citadel.png',
    ...SEASONS.map((season) => `public/${season}.webp`),
    ...Object.keys(COVERS).map((cover) => `public/${cover}.webp`),
    ...SEASONS.map((season) => `public/crest-${season}.svg`),
    'generated/icon.ico',
  ],
  async run(root) {
    const pub = join(root, 'public');
    const gen = join(root, 'generated');
    mkdirSync(pub, { recursive: true });
    mkdirSync(gen, { recursive: true });
    const jobs = [];
    const write = (name) => (png) => writeFileSync(join(pub, name), png);
    const webp = (name, alpha = false) => (png) => png_to_webp(png, join(pub, name), { alpha });

    jobs.push({ svg: logo('classic'), width: 320, height: 124, scale: 2, done: write('logo.png') });
    for (const season of SEASONS) {
      jobs.push({ svg: logo(season), width: 320, height: 124, scale: 2, done: webp(`logo-${season}.webp`, true) });
    }
    jobs.push({ svg: seal(), width: 172, height: 172, scale: 2, done: write('kd.png') });
    jobs.push({ svg: scene('classic'), width: 1240, height: 748, scale: 1.25, done: write('citadel.png') });
    for (const season of SEASONS) {
      jobs.push({ svg: scene(season), width: 1240, height: 748, scale: 1.25, done: webp(`${season}.webp`) });
    }
    for (const [name, draw] of Object.entries(COVERS)) {
      jobs.push({ svg: draw(), width: COVER_SIZE[0], height: COVER_SIZE[1], scale: 2, done: webp(`${name}.webp`) });
    }
    const icons = [];
    for (const size of ICON_SIZES) {
      jobs.push({ svg: seal({ small: size <= 32 }), width: 172, height: 172, scale: size / 172, done: (data) => icons.push({ size, data }) });
    }
    await render_svgs(root, jobs);
    writeFileSync(join(gen, 'icon.ico'), make_ico(icons));
    for (const season of SEASONS) writeFileSync(join(pub, `crest-${season}.svg`), crest(season));
  },
};
