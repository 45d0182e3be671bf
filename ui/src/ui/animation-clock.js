// The page's own animations at the economy rate. A CSS animation runs at the display's rate, and
// every one of its frames makes the web view compose the whole window again (on a machine without
// a GPU that is most of the page's cost), so a lower hero rate alone saves nothing. At the economy
// rate the style sheet holds every animation still (body.economy) and this clock moves them all on
// together a few times a second.
export const ECONOMY_FPS = 15;

// The motes stand still while a download is paused; the clock leaves them where they are.
const HELD = "#app[data-state='paused'] #dust i";

// now() in ms; every(fn, ms) → handle and stop(handle) schedule the ticks.
export function make_animation_clock({
  doc = document,
  now = () => performance.now(),
  every = (fn, ms) => setInterval(fn, ms),
  stop = (handle) => clearInterval(handle),
  rate = ECONOMY_FPS,
} = {}) {
  let timer = 0;
  // where each animation stood, and when, as the clock first saw it
  let origin = new WeakMap();
  const tick = () => {
    const t = now();
    for (const animation of doc.getAnimations?.() ?? []) {
      if (animation.effect?.target?.matches?.(HELD)) {
        origin.delete(animation);
        continue;
      }
      let from = origin.get(animation);
      if (!from) origin.set(animation, (from = { time: Number(animation.currentTime) || 0, at: t }));
      animation.currentTime = from.time + (t - from.at);
    }
  };
  return {
    get running() {
      return timer !== 0;
    },
    set(run) {
      if (run === (timer !== 0)) return;
      if (run) {
        // the first look fixes where each animation stands now, so no time is lost before the first step
        tick();
        timer = every(tick, 1000 / rate);
        return;
      }
      stop(timer);
      timer = 0;
      origin = new WeakMap();
    },
  };
}
