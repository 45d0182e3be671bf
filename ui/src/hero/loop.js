// The hero's frame loop: one animation-frame callback per frame, paced to the chosen rate,
// skipped while the hero cannot be seen, idle in still mode while nothing moves, paused by the
// controller while the window sleeps or the game runs.
import { make_pacer } from './pacer.js';

const outside = (host) => [host.season(), host.rate(), host.still(), host.progress(), host.state(), host.compact()];

// How long before the next frame is due the loop asks for animation frames again: a little under
// one display frame, so the frame that is due is not missed when the timer is a little late.
export const LEAD_MS = 12;

// timers: { now() in ms on the clock of the frames' time stamps, later(fn, ms) → handle, cancel(handle) }.
// Whether the processor draws the view: the page's own renderer, or WebGL on a software rasterizer.
export const drawn_by_processor = (view) => view.engine === 'Canvas2D' || view.software_gl === true;

export function make_loop(host, motion, view, draw_frame, timers = {}) {
  const {
    now = () => performance.now(),
    later = (fn, ms) => setTimeout(fn, ms),
    cancel = (handle) => clearTimeout(handle),
  } = timers;
  const pacer = make_pacer({ rate: host.rate, adaptive: host.adaptive, still: host.still, software: () => drawn_by_processor(view), drop: host.drop_rate });
  let request = 0, timer = 0, snapshot = outside(host), failed = false;
  // Between frames at a rate below the display's, every animation frame the loop asks for but skips
  // still costs the page a rendering update: the loop waits on a timer until just before the next
  // frame is due and asks for animation frames from there.
  const ask = () => {
    const wait = pacer.due() - LEAD_MS - now();
    if (!(wait > 0)) {
      request = requestAnimationFrame(frame);
      return;
    }
    timer = later(() => {
      timer = 0;
      request = requestAnimationFrame(frame);
    }, wait);
  };
  const frame = (T) => {
    request = 0;
    if (host.sleeping()) return;
    try {
      run(T);
    } finally {
      ask();
    }
  };
  const run = (T) => {
    if (host.blocked()) {
      pacer.hold(T);
      return;
    }
    const step = pacer.tick(T);
    if (step === null) return;
    const values = outside(host);
    if (values.some((v, k) => v !== snapshot[k])) {
      motion.redraw = true;
      if (values[2] !== snapshot[2]) {
        motion.settle();
        host.root?.getElementById('turntable')?.setAttribute('aria-pressed', 'false');
      }
      snapshot = values;
    }
    const still = host.still();
    if (still && !motion.turntable && !motion.gesture && !motion.redraw && Math.abs(motion.target - motion.shown) < 0.001) return;
    motion.advance(step, still);
    // A frame that fails to draw is reported once; the next frame is asked for all the same.
    try {
      draw_frame(still);
      host.drawn?.();
    } catch (error) {
      if (!failed) console.error('Hero frame failed:', error);
      failed = true;
    }
  };
  return {
    pause(paused) {
      if (request) cancelAnimationFrame(request);
      if (timer) cancel(timer);
      request = timer = 0;
      pacer.pause();
      motion.redraw = true;
      if (!paused) request = requestAnimationFrame(frame);
    },
  };
}
