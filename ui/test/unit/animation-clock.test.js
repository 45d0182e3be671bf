// The economy clock over fake animations, a fake monotonic clock and fake ticks.
import { describe, expect, it } from 'vitest';
import { make_animation_clock } from '../../src/ui/animation-clock.js';

function setup(animations, clock_at = () => {}, rate = undefined) {
  const ticks = new Map();
  let t = 1000, id = 0;
  const clock = make_animation_clock({
    doc: { getAnimations: () => animations },
    now: () => t,
    every: (fn, ms) => (ticks.set(++id, { fn, ms }), id),
    stop: (handle) => ticks.delete(handle),
    rate,
  });
  clock_at((ms) => (t += ms));
  const run = (count, ms) => {
    for (let k = 0; k < count; k++) {
      t += ms;
      for (const { fn } of [...ticks.values()]) fn();
    }
  };
  return { clock, ticks, run };
}

const animation = (currentTime, held = false) => ({ currentTime, effect: { target: { matches: () => held } } });

describe('make_animation_clock', () => {
  it('moves every animation on together at 15 steps a second, from where each stood', () => {
    const list = [animation(0), animation(-2500), animation(null)];
    const { clock, ticks, run } = setup(list);
    clock.set(true);
    expect([...ticks.values()].map((tick) => tick.ms)).toEqual([1000 / 15]);
    run(1, 0);
    run(15, 1000 / 15);
    expect(list.map((a) => Math.round(a.currentTime))).toEqual([1000, -1500, 1000]);
  });

  it('leaves held animations alone and picks up animations that appear later', () => {
    const list = [animation(100, true), animation(0)];
    const { clock, run } = setup(list);
    clock.set(true);
    run(3, 100);
    list.push(animation(50));
    run(2, 100);
    expect(list.map((a) => a.currentTime)).toEqual([100, 500, 150]);
  });

  it('stops its ticks when stopped, and starts again from where the animations stand', () => {
    const list = [animation(0)];
    const { clock, ticks, run } = setup(list);
    clock.set(true);
    clock.set(true);
    expect(ticks.size).toBe(1);
    run(2, 100);
    clock.set(false);
    expect([ticks.size, clock.running]).toEqual([0, false]);
    run(5, 100);
    // while stopped the style sheet runs them; moved elsewhere meanwhile, they go on from there
    list[0].currentTime = 900;
    clock.set(true);
    run(1, 0);
    run(1, 100);
    expect(list[0].currentTime).toBe(1000);
  });

  it.each([
    // clock's rate, steps in the 15 hero frames of a second
    [15, 15],
    [7.5, 8],
  ])('at %d steps a second moves in the hero frames while the hero draws, and on its own ticks when it stops', (rate, steps) => {
    let writes = 0, value = 0;
    const counted = { effect: null, get currentTime() { return value; }, set currentTime(v) { writes++; value = v; } };
    let advance;
    const { clock, run, ticks } = setup([counted], (fn) => (advance = fn), rate);
    clock.follow();
    expect(writes).toBe(0);
    clock.set(true);
    writes = 0;
    const tick = [...ticks.values()][0].ms;
    // the hero draws 15 frames a second, between the clock's ticks: only its frames move them
    for (let k = 0; k < 15; k++) {
      advance(1000 / 45);
      clock.follow();
      run(1, 2000 / 45);
    }
    expect(writes).toBe(steps);
    // the hero stops drawing (still, a dialog open): the clock's ticks move them again
    run(15, tick);
    expect(writes).toBeGreaterThanOrEqual(steps + 14);
    expect(Math.round(value)).toBe(Math.round(1000 + 15 * tick));
  });
});

