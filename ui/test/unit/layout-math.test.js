import { describe, expect, it } from 'vitest';
import { dust_layout, park_miller } from '../../src/ui/dust.js';
import { stage_scale } from '../../src/ui/stage.js';

describe('dust', () => {
  it('draws the Park-Miller sequence from 71', () => {
    const draw = park_miller();
    expect(draw()).toBeCloseTo((71 * 16807) / 2147483647, 12);
    expect(draw()).toBeCloseTo(((71 * 16807 * 16807) % 2147483647) / 2147483647, 12);
  });

  it('places 115 motes in a ring around the hero, the same every time', () => {
    const motes = dust_layout();
    expect(motes).toHaveLength(115);
    expect(dust_layout()).toEqual(motes);
    for (const mote of motes) {
      const radius = Math.hypot(mote.top - 302, mote.left - 300);
      expect(radius).toBeGreaterThanOrEqual(146 - 1e-9);
      expect(radius).toBeLessThanOrEqual(297 + 1e-9);
      expect(mote.size).toBeGreaterThanOrEqual(0.6);
      expect(mote.size).toBeLessThanOrEqual(2.7);
      expect(mote.duration).toBeGreaterThanOrEqual(3);
      expect(mote.delay).toBeLessThanOrEqual(0);
    }
    // the first mote from the first five draws
    const draw = park_miller();
    const [a, r] = [draw() * 2 * Math.PI, 146 + draw() * 151];
    expect(motes[0].top).toBeCloseTo(302 + r * Math.sin(a), 9);
    expect(motes[0].left).toBeCloseTo(300 + r * Math.cos(a), 9);
  });
});

describe('stage scale', () => {
  it.each([
    [false, 1240, 748, 1],
    [false, 1216, 748, 1216 / 1240],
    [false, 1240, 724, 724 / 748],
    [true, 650, 890, 1],
    [true, 1240, 748, 748 / 890],
    [false, 2480, 1496, 2],
  ])('compact %s in %i x %i', (compact, width, height, scale) => {
    expect(stage_scale(compact, width, height)).toBeCloseTo(scale, 12);
  });
});
