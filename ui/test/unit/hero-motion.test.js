// Gestures, idle clips and turning over a fake clock.
import { describe, expect, it } from 'vitest';
import { GESTURE_ORDER, make_motion } from '../../src/hero/motion.js';

const clips = Array.from({ length: 12 }, (_, i) => ({ seconds: i === 0 ? 3.333 : 2 + i / 10 }));
const run = (m, seconds, still = false, step = 1 / 30) => {
  for (let t = 0; t < seconds - 1e-9; t += step) m.advance(step, still);
};

describe('make_motion', () => {
  it('queues a click while a gesture plays and lets a later click replace it', () => {
    const m = make_motion(clips);
    m.next_gesture();
    expect(m.gesture).toBe(GESTURE_ORDER[0]);
    run(m, 1);
    m.next_gesture();
    m.next_gesture();
    expect([m.gesture, m.queued]).toEqual([GESTURE_ORDER[0], GESTURE_ORDER[2]]);
    run(m, clips[GESTURE_ORDER[0]].seconds - 1 + 0.05);
    expect([m.gesture, m.queued]).toEqual([GESTURE_ORDER[2], 0]);
  });

  it('starts a clicked gesture at once in its last 0.08 s', () => {
    const m = make_motion(clips);
    m.play(4);
    m.clock = clips[4].seconds - 0.05;
    m.play(6);
    expect([m.gesture, m.queued, m.gestureStart]).toEqual([6, 0, m.clock]);
  });

  it('plays the idle cycle with pauses between the clips', () => {
    const m = make_motion(clips);
    const started = [];
    for (let k = 0; k < 30 * 40; k++) {
      const before = m.idle;
      m.advance(1 / 30, false);
      if (m.idle && m.idle !== before) started.push([m.idle, Number(m.clock.toFixed(2))]);
    }
    expect(started.map(([c]) => c).slice(0, 5)).toEqual([7, 2, 1, 2, 7]);
    expect(started[0][1]).toBeCloseTo(0.67, 1);
    expect(started[1][1]).toBeCloseTo(started[0][1] + clips[7].seconds + 3.5, 1);
  });

  it('stops everything in still mode and turns straight to the target', () => {
    const m = make_motion(clips);
    m.turntable = true;
    m.play(5);
    m.settle();
    expect([m.turntable, m.gesture, m.queued, m.idle]).toEqual([false, 0, 0, 0]);
    m.target = 1;
    m.advance(0.01, true);
    expect(m.shown).toBe(1);
    run(m, 10, true);
    expect(m.idle).toBe(0);
  });

  it('eases toward the target and spins with the turntable', () => {
    const m = make_motion(clips);
    m.target = m.shown + 1;
    m.advance(0.1, false);
    expect(m.target - m.shown).toBeCloseTo(Math.exp(-1.4), 6);
    m.turntable = true;
    const before = m.target;
    m.advance(0.1, false);
    expect(m.target - before).toBeCloseTo(0.071, 6);
  });
});
