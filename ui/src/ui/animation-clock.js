// The page's own animations at the economy rate. A CSS animation runs at the display's rate, and
// every one of its frames makes the web view compose the whole window again (on a machine without
// a GPU that is most of the page's cost), so a lower hero rate alone saves nothing. At the economy
// rate the style sheet holds every animation still (body.economy) and this clock moves them all on
// together a few times a second.
export const ECONOMY_FPS = 15;
// Where the processor draws the view, the animations move at half that: each step repaints every
// mote and glow, and the hero's own frames keep the figure's motion at the full economy rate.
export const SOFTWARE_FPS = ECONOMY_FPS / 2;
// a hero frame that comes this much early still moves the animations
const SLACK_MS = 0.65;

// The motes stand still while a download is paused; the clock leaves them where they are.
const HELD = "#app[data-state='paused'] #dust i";

// now() in ms; every(fn, ms) → handle and stop(handle) schedule the ticks. While the hero draws,
// the animations move in its frames (follow()), so the window is composed once per step rather
// than once for the hero and once for the clock; the clock's own ticks stand in when it does not.
export function make_animation_clock({
  doc = document,
  now = () => performance.now(),
  every = (fn, ms) => setInterval(fn, ms),
  stop = (handle) => clearInterval(handle),
  rate = ECONOMY_FPS,
} = {}) {
  let timer = 0, followed = -Infinity, stepped = -Infinity;
  const period = 1000 / rate;
  // where each animation stood, and when, as the clock first saw it
  let origin = new WeakMap();
  const step = () => {
    const t = now();
    stepped = t;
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
    // a hero frame was drawn: the animations move with it, at most at the clock's rate
    follow() {
      if (!timer) return;
      followed = now();
      if (followed - stepped >= period - SLACK_MS) step();
    },
    get running() {
      return timer !== 0;
    },
    set(run) {
      if (run === (timer !== 0)) return;
      if (run) {
        // the first look fixes where each animation stands now, so no time is lost before the first step
        step();
        stepped = -Infinity;
        timer = every(() => now() - followed >= 1.5 * period && step(), period);
        return;
      }
      stop(timer);
      timer = 0;
      origin = new WeakMap();
    },
  };
}
