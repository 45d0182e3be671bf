// Renders a hero model to a still picture in node with the page's own reader, rig and software
// renderer, so pictures made at build time match what the page draws.
import * as THREE from 'three';
import { read_hero_model } from '../src/hero/reader.js';
import { make_software_renderer } from '../src/hero/software.js';
import { season_glint } from '../src/hero/shading.js';
import { race_scale } from '../src/hero/races.js';
import { decode_png } from './models/png.mjs';

export function render_still(bytes, { race = 'MFighter', look = 0, hat = 0, angle = -0.19, time = 0, gesture = 0, gestureTime = 0, width = 720, height = 624, season = 'classic' } = {}) {
  const model = read_hero_model(THREE, bytes);
  const outfit = model.outfits[hat][look];
  model.select(outfit);
  const images = model.images.map((view, i) => (outfit.materials.includes(i) || i === model.electric || i === model.snow ? decode_png(view) : null));
  model.pose(time, gesture, gestureTime);
  const render = make_software_renderer(model, images, width, height, height * (564 / 624));
  const data = render(angle, race_scale(race), season_glint(season), time);
  return { width, height, data: new Uint8Array(data.buffer), alpha: true, model };
}
