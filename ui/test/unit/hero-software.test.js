// The software renderer and the tone curve on a few quads, pixel for pixel.
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { fixture_model, rest_clip, solid } from '../support/hero-fixture.js';
import { read_hero_model } from '../../src/hero/reader.js';
import { make_software_renderer } from '../../src/hero/software.js';
import { tone_map } from '../../src/hero/shading.js';
import { decode_png } from '../../tools/models/png.mjs';

const JOINTS = [{ name: 'root', parent: -1, t: [0, 0, 0] }];
// A quad in the plane z, facing the viewer, from x0..x1 and y0..y1 (model units).
const quad = (x0, x1, y0, y1, z = 0, uv = [0.25, 0.25]) =>
  [[x0, y0], [x1, y0], [x1, y1], [x0, y1]].map(([x, y]) => ({ p: [x, y, z], n: [0, 0, 1], uv }));

function scene({ looks, images, vertices, opaque }) {
  const model = read_hero_model(THREE, fixture_model({ joints: JOINTS, vertices, looks, clips: [rest_clip(JOINTS)], images, opaque, electric: 0, snow: 0 }));
  model.select(model.looks[0]);
  model.pose(0);
  const decoded = model.images.map((view, i) => (i === 0 ? null : decode_png(view)));
  return { model, render: make_software_renderer(model, decoded, 40, 40, 40) };
}

const alpha_box = (colour) => {
  const xs = [], ys = [];
  for (let i = 0; i < 1600; i++) if (colour[i * 4 + 3]) (xs.push(i % 40), ys.push(Math.floor(i / 40)));
  return xs.length ? [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys), xs.length] : null;
};
const pixel = (colour, x, y) => Array.from(colour.slice((y * 40 + x) * 4, (y * 40 + x) * 4 + 4));
const TRI = [0, 1, 2, 0, 2, 3];
const EFFECTS = { size: 2, rgba: () => [0, 0, 0, 0] };

describe('make_software_renderer', () => {
  it('projects, fills and lights a quad as the view defines it', () => {
    const { render } = scene({
      vertices: quad(-0.1, 0.1, 0.1, 0.3),
      looks: [{ name: 'Light', items: [[TRI, 1]] }],
      images: [EFFECTS, solid(4, [200, 100, 50, 255])],
    });
    const colour = render(0, 1, [1, 0.69, 0.29], 0);
    // One unit is 40 x 1.79 = 71.6 px; the floor line is 20 + 40 x 0.426 = 37.04 px from the top.
    expect(alpha_box(colour)).toEqual([13, 27, 16, 29, 15 * 14]);
    const light = 0.69 + 0.86 * 0.52 + 0.26;
    const hi = 0.851 ** 25 * 0.52;
    const expected = [
      tone_map(200 * light * 1.07 * 0.73 + hi * 176),
      tone_map(100 * light * 0.73 + hi * 157),
      tone_map(50 * light * 0.96 * 0.73 + hi * 139),
    ].map(Math.round);
    expect(pixel(colour, 20, 22)).toEqual([...expected, 255]);
  });

  it('keeps the nearer surface whatever the drawing order', () => {
    const vertices = [...quad(-0.1, 0.1, 0.1, 0.3, 0.05, [0.75, 0.25]), ...quad(-0.05, 0.05, 0.15, 0.25, 0)];
    const { render } = scene({
      vertices,
      looks: [{ name: 'Light', items: [[TRI, 1], [TRI.map((v) => v + 4), 1]] }],
      images: [EFFECTS, { size: 2, rgba: (x) => (x ? [0, 0, 250, 255] : [250, 0, 0, 255]) }],
    });
    const colour = render(0);
    const [r, , b] = pixel(colour, 20, 22);
    expect(b).toBeGreaterThan(150);
    expect(r).toBeLessThan(10);
  });

  it('draws faces turned away too, and the nearer one wins whichever way each faces', () => {
    // a quad turned away from the viewer is the same quad with its winding reversed
    const away = [0, 2, 1, 0, 3, 2];
    const red = [0.25, 0.25], blue = [0.75, 0.25];
    const cases = [
      // [near quad's triangles, far quad's triangles, expected colour at the centre]
      [away, TRI, 'blue'],
      [TRI, away, 'blue'],
      [away, away, 'blue'],
    ];
    for (const [near, far] of cases) {
      const vertices = [...quad(-0.05, 0.05, 0.15, 0.25, 0.05, blue), ...quad(-0.1, 0.1, 0.1, 0.3, 0, red)];
      const { render } = scene({
        vertices,
        looks: [{ name: 'Light', items: [[far.map((v) => v + 4), 1], [near, 1]] }],
        images: [EFFECTS, { size: 2, rgba: (x) => (x ? [0, 0, 250, 255] : [250, 0, 0, 255]) }],
      });
      const colour = render(0);
      const [r, , b] = pixel(colour, 20, 22);
      expect(b).toBeGreaterThan(150);
      expect(r).toBeLessThan(10);
      // the far quad still shows around the near one
      expect(pixel(colour, 14, 17)[0]).toBeGreaterThan(150);
    }
  });

  it('draws each frame as a fresh renderer would, and names the rectangle where frames differ', () => {
    const made = () => scene({
      vertices: [...quad(-0.1, 0.1, 0.1, 0.3, 0.05), ...quad(-0.05, 0.05, 0.15, 0.25, 0)],
      looks: [{ name: 'Light', items: [[TRI, 1], [TRI.map((v) => v + 4), 1]] }],
      images: [EFFECTS, solid(4, [200, 100, 50, 255])],
    });
    const turning = made(), fresh = made();
    expect(turning.render.dirty()).toBe(null);
    // turned one way, then the other, then back: the earlier pixels are gone and nothing outside
    // the named rectangle changed
    for (const angle of [0, 0.6, -0.6, 0]) {
      const before = Uint8ClampedArray.from(turning.render(angle === 0 ? 0.3 : -angle));
      const after = Uint8ClampedArray.from(turning.render(angle));
      expect(after).toEqual(fresh.render(angle));
      const [x, y, w, h] = turning.render.dirty();
      let outside = 0;
      for (let i = 0; i < after.length; i++) {
        const px = Math.floor(i / 4) % 40, py = Math.floor(i / 160);
        if ((px < x || px >= x + w || py < y || py >= y + h) && before[i] !== after[i]) outside++;
      }
      expect(outside).toBe(0);
    }
  });

  it('drops texels under the cut-out unless the image or look is opaque', () => {
    const clear = { size: 2, rgba: () => [200, 200, 200, 79] };
    const cases = [
      [{ name: 'Light' }, undefined, 0],
      [{ name: 'Scout' }, undefined, 15 * 14],
      [{ name: 'Light' }, [1], 15 * 14],
    ];
    for (const [look, opaque, covered] of cases) {
      const { render } = scene({ vertices: quad(-0.1, 0.1, 0.1, 0.3), looks: [{ ...look, items: [[TRI, 1]] }], images: [EFFECTS, clear], opaque });
      expect(alpha_box(render(0))?.[4] ?? 0).toBe(covered);
    }
  });

  it('draws nothing for a triangle of zero area', () => {
    const { render } = scene({
      vertices: [{ p: [0, 0.1, 0] }, { p: [0.1, 0.2, 0] }, { p: [0.2, 0.3, 0] }],
      looks: [{ name: 'Light', items: [[[0, 1, 2], 1]] }],
      images: [EFFECTS, solid(2, [255, 255, 255, 255])],
    });
    expect(alpha_box(render(0))).toBeNull();
  });
});

describe('tone_map', () => {
  it.each([[0, 0], [184, 184], [185, 184.99], [255, 219.5], [1000, 249.32]])('tone_map(%d) = %d', (v, out) => {
    expect(tone_map(v)).toBeCloseTo(out, 1);
  });
  it('is continuous with slope 1 at the knee and stays below 255', () => {
    expect(tone_map(184 + 1e-6) - 184).toBeCloseTo(1e-6, 9);
    expect(tone_map(1e9)).toBeLessThan(255);
  });
});
