// Frame pacing with a fake clock: the rate holds at 15, 30 and 60 on a 60 Hz display, the
// schedule re-bases after a stall, a pause gives a zero step, the adaptive rate drops once.
import { describe, expect, it } from 'vitest';
import { make_pacer } from '../../src/hero/pacer.js';

function prefs(rate, { adaptive = false, still = false, software = false } = {}) {
  const p = { value: rate, drops: 0 };
  Object.assign(p, {
    rate: () => p.value, adaptive: () => adaptive, still: () => still, software: () => software,
    drop: () => {
      p.value = 15;
      p.drops++;
    },
  });
  return p;
}

// Drives the pacer with display frames at the given times; returns the steps of drawn frames.
function run(pacer, times) {
  const steps = [];
  for (const T of times) {
    const step = pacer.tick(T);
    if (step !== null) steps.push([T, step]);
  }
  return steps;
}
const display = (from, count, period = 1000 / 60) => Array.from({ length: count }, (_, i) => from + i * period);

describe('make_pacer', () => {
  it.each([[15, 15], [30, 30], [60, 60]])('draws %i frames a second at rate %i', (rate, frames) => {
    const drawn = run(make_pacer(prefs(rate)), display(1000, 600));
    // Ten seconds of 60 Hz display frames, with slack absorbing the display's jitter.
    expect(drawn.length).toBeGreaterThanOrEqual(frames * 10 - 1);
    expect(drawn.length).toBeLessThanOrEqual(frames * 10 + 1);
  });

  it('keeps pace on a jittery display without drifting', () => {
    const times = display(0, 300).map((t, i) => t + (i % 2 ? 0.4 : -0.4));
    expect(run(make_pacer(prefs(30)), times)).toHaveLength(150);
  });

  it('starts with a zero step, caps steps at 0.1 s and re-bases after a stall', () => {
    const pacer = make_pacer(prefs(30));
    const steps = run(pacer, [1000, 1033.4, 1066.7, 1500, 1533.4]);
    expect(steps[0]).toEqual([1000, 0]);
    expect(steps[1][1]).toBeCloseTo(0.0334, 4);
    expect(steps[3]).toEqual([1500, 0.1]);
    // After the stall the schedule restarts at 1500, so 1533.4 is due again.
    expect(steps[4][0]).toBe(1533.4);
  });

  it('draws the first frame after a pause without a step', () => {
    const pacer = make_pacer(prefs(60));
    run(pacer, display(0, 10));
    pacer.pause();
    expect(pacer.tick(5000)).toBe(0);
    expect(pacer.tick(5016.7)).toBeCloseTo(0.0167, 4);
  });

  it('drops an adaptive rate to 15 after 24 net slow frames, and never a fixed one', () => {
    const slowTimes = Array.from({ length: 40 }, (_, i) => i * 60);
    const adaptive = prefs(30, { adaptive: true });
    const pacer = make_pacer(adaptive);
    const steps = run(pacer, slowTimes.slice(0, 24));
    expect(adaptive.value).toBe(30);
    pacer.tick(24 * 60);
    expect(adaptive.value).toBe(15);
    expect(steps.length).toBe(24);
    const fixed = prefs(30);
    run(make_pacer(fixed), slowTimes);
    expect(fixed.value).toBe(30);
    // Fast frames in between cancel slow ones.
    const mixed = prefs(30, { adaptive: true });
    run(make_pacer(mixed), Array.from({ length: 80 }, (_, i) => Math.floor(i / 2) * 93.4 + (i % 2) * 34));
    expect(mixed.value).toBe(30);
  });

  it('runs the software view at 15 when adaptive', () => {
    const p = prefs(30, { adaptive: true, software: true });
    make_pacer(p).tick(0);
    expect(p.value).toBe(15);
  });
});
