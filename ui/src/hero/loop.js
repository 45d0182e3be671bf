// The hero's frame loop: one animation-frame callback per frame, paced to the chosen rate,
// skipped while the hero cannot be seen, idle in still mode while nothing moves, paused by the
// controller while the window sleeps or the game runs.
import { make_pacer } from './pacer.js';

const outside = (host) => [host.season(), host.rate(), host.still(), host.progress(), host.state(), host.compact()];

export function make_loop(host, motion, view, draw_frame) {
  const pacer = make_pacer({ rate: host.rate, adaptive: host.adaptive, still: host.still, software: () => view.engine === 'Canvas2D' || view.software_gl === true, drop: host.drop_rate });
  let request = 0, snapshot = outside(host), failed = false;
  const frame = (T) => {
    request = 0;
    if (host.sleeping()) return;
    request = requestAnimationFrame(frame);
    if (host.blocked()) {
      pacer.hold(T);
      return;
    }
    const step = pacer.tick(T);
    if (step === null) return;
    const now = outside(host);
    if (now.some((v, k) => v !== snapshot[k])) {
      motion.redraw = true;
      if (now[2] !== snapshot[2]) {
        motion.settle();
        host.root?.getElementById('turntable')?.setAttribute('aria-pressed', 'false');
      }
      snapshot = now;
    }
    const still = host.still();
    if (still && !motion.turntable && !motion.gesture && !motion.redraw && Math.abs(motion.target - motion.shown) < 0.001) return;
    motion.advance(step, still);
    // A frame that fails to draw is reported once; the next frame is already asked for.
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
      request = 0;
      pacer.pause();
      motion.redraw = true;
      if (!paused) request = requestAnimationFrame(frame);
    },
  };
}
