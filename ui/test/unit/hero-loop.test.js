// The frame loop over fake animation frames: paused while sleeping, skipping while hidden,
// idle in still mode, redrawn when an outside value changes, going on after a failed frame.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { make_loop } from '../../src/hero/loop.js';
import { make_motion } from '../../src/hero/motion.js';

let frames, timers, clock, host, motion, drawn, loop;
// the loop's timers on the clock of the fake frames
const fake_timers = () => ({
  now: () => clock,
  later: (fn, ms) => (timers.push({ fn, at: clock + ms }), timers.length),
  cancel: () => timers.splice(0),
});
beforeEach(() => {
  frames = [];
  timers = [];
  clock = 0;
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  vi.stubGlobal('cancelAnimationFrame', () => frames.splice(0));
  const values = { season: 'classic', rate: 60, still: false, sleeping: false, blocked: false };
  host = {
    values,
    season: () => values.season, rate: () => values.rate, still: () => values.still, progress: () => 'gold', state: () => 'ready',
    compact: () => false, sleeping: () => values.sleeping, blocked: () => values.blocked, adaptive: () => false, drop_rate: () => {},
  };
  motion = make_motion(Array.from({ length: 12 }, () => ({ seconds: 3 })));
  drawn = [];
  loop = make_loop(host, motion, { engine: 'WebGL' }, (still) => {
    drawn.push(still);
    motion.redraw = false;
  }, fake_timers());
});
afterEach(() => vi.unstubAllGlobals());

// the next frame is asked for: at once or on a timer
const asking = () => frames.length + timers.length;

// Runs the display's frames at T = from, from + 16.7, …: first the timers due by then, then the
// animation frames asked for; answers how many animation frames ran.
function run(count, from = 0) {
  let ran = 0;
  for (let k = 0; k < count; k++) {
    clock = from + k * (1000 / 60);
    for (const timer of timers.filter((t) => t.at <= clock)) (timers.splice(timers.indexOf(timer), 1), timer.fn());
    const pending = frames.splice(0);
    for (const fn of pending) fn(clock);
    ran += pending.length;
  }
  return ran;
}

describe('make_loop', () => {
  it('asks for frames only while not paused and not sleeping, telling the page of each drawn one', () => {
    let told = 0;
    host.drawn = () => told++;
    loop.pause(true);
    expect(asking()).toBe(0);
    loop.pause(false);
    run(10);
    expect([drawn.length, told]).toEqual([10, 10]);
    host.values.sleeping = true;
    run(1, 200);
    expect(asking()).toBe(0);
  });

  it('below the display rate, waits for the next frame on a timer and asks for few animation frames', () => {
    const cases = [
      // rate, frames drawn in one second of a 60 Hz display, at most this many animation frames
      [60, 60, 60],
      [30, 30, 60],
      [15, 15, 30],
    ];
    for (const [rate, frames_drawn, at_most] of cases) {
      host.values.rate = rate;
      drawn = [];
      loop.pause(false);
      const ran = run(61);
      expect(drawn).toHaveLength(frames_drawn + 1);
      expect(ran).toBeLessThanOrEqual(at_most + 1);
      loop.pause(true);
      expect(asking()).toBe(0);
    }
  });

  it('keeps asking but draws nothing while the hero cannot be seen', () => {
    loop.pause(false);
    host.values.blocked = true;
    run(5);
    expect([drawn.length, asking()]).toEqual([0, 1]);
    host.values.blocked = false;
    run(1, 100);
    expect(drawn).toHaveLength(1);
  });

  it('draws nothing in still mode while nothing moves, and redraws on a change', () => {
    host.values.still = true;
    loop.pause(false);
    run(5);
    expect(drawn).toEqual([true]);
    host.values.season = 'winter';
    run(3, 200);
    expect(drawn).toEqual([true, true]);
    motion.target += 1;
    run(1, 400);
    expect(drawn).toHaveLength(3);
  });

  it('stops gestures and the turntable when still mode comes on', () => {
    loop.pause(false);
    motion.turntable = true;
    motion.next_gesture();
    run(2);
    host.values.still = true;
    run(1, 100);
    expect([motion.gesture, motion.turntable]).toEqual([0, false]);
  });

  it('drops an adaptive rate to the economy rate at once on a view drawn by the processor', () => {
    const cases = [
      [{ engine: 'WebGL' }, 0],
      [{ engine: 'WebGL', software_gl: true }, 1],
      [{ engine: 'Canvas2D' }, 1],
    ];
    const drops = cases.map(([view]) => {
      let dropped = 0;
      const adaptive = { ...host, adaptive: () => true, drop_rate: () => dropped++, drawn: () => {} };
      make_loop(adaptive, motion, view, () => {}, fake_timers()).pause(false);
      run(1);
      frames.splice(0);
      return dropped;
    });
    expect(drops).toEqual(cases.map(([, drops]) => drops));
  });

  it('reports a failing frame once and goes on', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = make_loop(host, motion, { engine: 'WebGL' }, () => {
      throw new Error('WebGL shader error');
    }, fake_timers());
    failing.pause(false);
    run(6);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(asking()).toBe(1);
  });
});
