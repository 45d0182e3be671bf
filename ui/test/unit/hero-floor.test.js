// The dais and the shadow: the hash against an independent 32-bit computation, the painted
// floor's shape, the projection of the shadow and its contacts, and repainting only on change.
import { beforeAll, describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { cell_hash, paint_floor, value_noise } from '../../src/hero/floor.js';
import { make_shadow_pace, make_shadow_painter, project_shadow } from '../../src/hero/shadow.js';
import { build_model } from '../../tools/models/model.mjs';
import { race } from '../../tools/models/races.mjs';
import { read_hero_model } from '../../src/hero/reader.js';

const M = 2n ** 32n;
function reference_hash(a, b) {
  const u = (x) => ((BigInt(x) % M) + M) % M;
  let q = (u(a) * 1597334677n % M) ^ (u(b) * 3812015801n % M);
  q = ((q ^ (q >> 16n)) * 2246822519n) % M;
  return Number(q ^ (q >> 13n)) / 4294967295;
}

describe('cell_hash and value_noise', () => {
  it.each([[0, 0], [1, 0], [0, 1], [123, -45], [-7, 9000], [896, 184]])('cell_hash(%d, %d)', (a, b) => {
    expect(cell_hash(a, b)).toBe(reference_hash(a, b));
  });
  it('interpolates the corner hashes', () => {
    expect(value_noise(30, 20, 10)).toBeCloseTo(cell_hash(3, 2) - 0.5, 12);
    const mid = (cell_hash(3, 2) + cell_hash(4, 2) + cell_hash(3, 3) + cell_hash(4, 3)) / 4 - 0.5;
    expect(value_noise(35, 25, 10)).toBeCloseTo(mid, 12);
  });
});

describe('paint_floor', () => {
  let floor;
  beforeAll(() => (floor = paint_floor(THREE, 1)));
  const at = (x, y) => Array.from(floor.data.slice((y * floor.width + x) * 4, (y * floor.width + x) * 4 + 4));

  it('covers the dais ellipse and nothing outside it', () => {
    expect([floor.width, floor.height]).toEqual([448, 92]);
    expect(at(0, 0)[3]).toBe(0);
    expect(at(447, 91)[3]).toBe(0);
    expect(at(224, 30)[3]).toBe(255);
    // The foot of the profile (radius 215 at height -31) reaches 9 px left of the box edge.
    expect(at(8, 61)[3]).toBe(0);
    expect(at(12, 61)[3]).toBe(255);
  });

  it('darkens the carved centre of the top by the pattern factor', () => {
    const [r, g, b] = at(224, 30);
    // Band 23 at the centre: |sin 8θ| ρ < 0.83 holds, so the stone is at most 0.47 of its lit value.
    expect(r / 106).toBeCloseTo(g / 103, 1);
    expect(r).toBeLessThan(106 * 1.3 * 0.47 + 1);
  });

  it('has gold trims and bright studs on the side wall', () => {
    let bright = 0, trim = 0;
    for (let i = 0; i < floor.data.length; i += 4) {
      const [r, g, b] = floor.data.slice(i, i + 3);
      if (r > 0 && r / (b + 1) > 1.6 && g / (b + 1) > 1.35) (r > 200 ? bright++ : trim++);
    }
    expect(trim).toBeGreaterThan(2000);
    expect(bright).toBeGreaterThan(20);
  });
});

describe('shadow', () => {
  let fighter, lady;
  beforeAll(() => {
    fighter = read_hero_model(THREE, build_model(race('MFighter')));
    lady = read_hero_model(THREE, build_model(race('FFighter')));
    for (const m of [fighter, lady]) {
      m.select(m.looks[0]);
      m.pose(0);
    }
  }, 60000);

  it('leans each vertex away from the light onto the floor', () => {
    const p = Array.from(fighter.positions.slice(30, 33));
    const { xy } = project_shadow(fighter, 0.5, 1.04);
    const u = 564 * 1.79 * 1.04, c = Math.cos(0.5), s = Math.sin(0.5);
    const X = (p[0] * c + p[2] * s) * u, Z = (p[2] * c - p[0] * s) * u, L = p[1] * u - 4;
    expect(xy[20]).toBeCloseTo(X + 0.16 * L, 3);
    expect(xy[21]).toBeCloseTo(0.118 * (Z + 0.45 * L), 3);
  });

  it('puts contacts under the feet and none under joints high above the floor', () => {
    for (const [, , a] of project_shadow(fighter, 0, 1).contact) expect(a).toBeGreaterThan(0.9);
    // In this model positions 40 and 41 are collar joints at chest height.
    const [c40, c41] = project_shadow(lady, 0, 1).contact;
    expect([c40[2], c41[2]]).toEqual([0, 0]);
  });

  it('repaints only when the look, the angle or a key joint changes', () => {
    const calls = [];
    const ctx = new Proxy({}, {
      get: (_, name) => (name === 'createRadialGradient' ? () => ({ addColorStop() {} }) : (...args) => calls.push([name, ...args])),
      set: () => true,
    });
    globalThis.ImageData ??= class { constructor(data, w, h) { Object.assign(this, { data, width: w, height: h }); } };
    const root = { getElementById: () => ({ getContext: () => ctx }) };
    const paint = make_shadow_painter(THREE, fighter, 1.04, root);
    const fills = () => calls.filter(([n]) => n === 'fill').length;
    expect(calls[0][0]).toBe('putImageData');
    paint(0.1);
    paint(0.1);
    paint(0.1004);
    expect(fills()).toBe(1);
    paint(0.2);
    expect(fills()).toBe(2);
    fighter.pose(0, 4, 1.2);
    paint(0.2);
    expect(fills()).toBe(3);
    const none = make_shadow_painter(THREE, fighter, 1.04, { getElementById: () => null });
    expect(() => none(0)).not.toThrow();
  });

  it('follows a moving figure on every other frame only where the processor draws the view', () => {
    const cases = [
      // drawn by the processor, still mode on each of six frames, frames that paint the shadow
      [false, [false, false, false, false, false, false], [1, 1, 1, 1, 1, 1]],
      [true, [false, false, false, false, false, false], [1, 0, 1, 0, 1, 0]],
      // the last frame before the figure stops in still mode always paints it
      [true, [false, true, true, false, false, true], [1, 1, 1, 0, 1, 1]],
    ];
    for (const [processor, still, painted] of cases) {
      const due = make_shadow_pace(() => processor);
      expect(still.map((s) => Number(due(s)))).toEqual(painted);
    }
  });
});
