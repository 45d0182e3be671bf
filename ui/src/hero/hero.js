// The hero of the main screen: reads a model, chooses its outfit, decodes what the outfit needs,
// picks the renderer (WebGL, else software), wires input and runs the frame loop.
//
// host is the controller's side: rate(), adaptive(), drop_rate() (to 15, re-applying the theme
// preferences), still(), season(), progress(), state(), compact(), sleeping(), blocked()
// (page hidden, #app hidden or the dialog open), test, race, software, store {get, set},
// random(), root (the document), drawn() (after each frame the loop draws), install_pause(fn).
import { make_motion, START_ANGLE } from './motion.js';
import { pick_outfit, pick_outfits } from './pick.js';
import { race_scale } from './races.js';
import { read_hero_model } from './reader.js';
import { season_glint } from './shading.js';
import { make_shadow_pace, make_shadow_painter } from './shadow.js';
import { make_software_renderer } from './software.js';
import { make_webgl_renderer, probe_software_gl } from './webgl.js';
import { wire_input } from './input.js';
import { drawn_by_processor, make_loop } from './loop.js';
import { decode_images, pixels_of } from './images.js';
import { run_probe } from '../selftest/probe.js';

const WIDTH = 720, HEIGHT = 624, FIGURE = 564;
function check_policy(model) {
  const one = pick_outfits(model, { armor: ['Robe'], hats: ['8934'] }, 'Robe');
  const all = pick_outfits(model, { armor: ['?'], hats: [] }, '');
  const total = model.outfits.flat().length;
  if (one.length !== 1 || one[0].name !== 'Robe' || one[0].hat !== 8934 || all.length !== total) throw new Error('Appearance policy');
}

export async function start_hero(THREE, bytes, race, appearance, host) {
  const root = host.root ?? document;
  const model = read_hero_model(THREE, bytes);
  if (host.test) check_policy(model);
  const outfit = host.test ? model.outfits[1][5] : pick_outfit(model, appearance, host.store.get('previousArmor'), host.random);
  model.select(outfit);
  host.store.set('previousRace', race);
  host.store.set('previousArmor', outfit.name);
  const images = await decode_images(model, outfit);
  const scale = race_scale(race);
  const knight = root.getElementById('knight');
  const motion = make_motion(model.clips);
  const view = { draw: null, read: null, engine: null };

  const use_software = () => {
    const canvas = root.createElement('canvas');
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    const ctx = canvas.getContext('2d');
    const render = make_software_renderer(model, pixels_of(images), WIDTH, HEIGHT, FIGURE);
    let frame = null;
    // Only the part that can have changed is put on the canvas: the web view repaints no more of the
    // page than that (on a display without a GPU, the page's paint is most of a frame's cost).
    view.draw = (angle, s, glint, time) => {
      const pixels = render(angle, s, glint, time);
      if (frame?.data !== pixels) frame = new ImageData(pixels, WIDTH, HEIGHT);
      const dirty = render.dirty();
      if (dirty) ctx.putImageData(frame, 0, 0, ...dirty);
    };
    view.read = (x, y, w, h) => ctx.getImageData(x, y, w, h).data;
    view.canvas = canvas;
    view.engine = 'Canvas2D';
    knight.dataset.engine = 'Canvas2D';
    knight.replaceChildren(canvas);
  };
  try {
    if (host.software) throw new Error('Software rendering requested');
    const canvas = root.createElement('canvas');
    // on GL drawn by the processor the hero takes the cheaper path: the economy rate when adaptive
    // (the loop's drop, as for the software view) and no multisampling
    const software_gl = probe_software_gl(root);
    const draw = make_webgl_renderer(THREE, model, images, canvas, host.rate, software_gl);
    knight.dataset.engine = 'WebGL';
    model.pose(0);
    draw(START_ANGLE, scale, season_glint(host.season()), 0);
    knight.replaceChildren(canvas);
    const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    Object.assign(view, {
      draw, canvas, engine: 'WebGL', software_gl,
      read: (x, y, w, h) => read_flipped(gl, canvas, x, y, w, h),
    });
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      use_software();
      view.software_gl = false;
      motion.redraw = true;
    }, { once: true });
  } catch (error) {
    if (!host.software) console.warn('WebGL view unavailable:', error);
    use_software();
  }

  root.getElementById('static')?.setAttribute('hidden', '');
  root.getElementById('interact')?.removeAttribute('hidden');
  root.getElementById('turntable')?.removeAttribute('hidden');

  let shadow = null;
  try {
    shadow = make_shadow_painter(THREE, model, scale, root);
  } catch (error) {
    console.warn('Hero shadow unavailable:', error);
  }

  const shadow_due = make_shadow_pace(() => drawn_by_processor(view));
  const draw_frame = (still) => {
    model.pose(...motion.pose_args(still));
    const time = still ? 0.45 : motion.clock;
    view.draw(motion.shown, scale, season_glint(host.season()), time);
    if (shadow && shadow_due(still)) {
      try {
        shadow(motion.shown);
      } catch (error) {
        console.warn('Hero shadow dropped:', error);
        shadow = null;
      }
    }
    motion.redraw = false;
  };

  const loop = make_loop(host, motion, view, draw_frame);
  wire_input(root, motion);
  host.install_pause?.(loop.pause);
  loop.pause(host.sleeping() || host.state() === 'running');
  draw_frame(false);

  if (!host.test) return undefined;
  return run_probe({ root, model, motion, view, draw_frame, shadow, race, fps: host.rate(), textures: images.filter(Boolean).length });
}

function read_flipped(gl, canvas, x, y, w, h) {
  const raw = new Uint8Array(w * h * 4);
  gl.readPixels(x, canvas.height - y - h, w, h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
  const out = new Uint8Array(raw.length);
  for (let row = 0; row < h; row++) out.set(raw.subarray((h - 1 - row) * w * 4, (h - row) * w * 4), row * w * 4);
  return out;
}
