import { describe, expect, it } from 'vitest';
import { apply_filter, cover_rect, gradient_line, parse_filter, parse_layers } from '../../src/ui/scene-bake.js';

// the classic scene's background-image as WebKit computes it
const CLASSIC =
  'linear-gradient(90deg, rgba(14, 12, 14, 0.9) 0%, rgba(14, 12, 14, 0) 38%, rgba(14, 12, 14, 0.94) 100%), ' +
  'linear-gradient(rgba(14, 12, 14, 0.6) 0%, rgba(14, 12, 14, 0.88) 100%), ' +
  'radial-gradient(75% 70% at 50% 48%, rgba(0, 0, 0, 0) 40%, rgba(20, 11, 5, 0.69) 100%), ' +
  'url("http://127.0.0.1:4000/citadel.png")';

describe('scene layers', () => {
  it('reads the gradients and the picture of the computed style, top first', () => {
    expect(parse_layers(CLASSIC)).toEqual([
      { kind: 'linear', angle: 90, stops: [
        { colour: 'rgba(14, 12, 14, 0.9)', at: 0 }, { colour: 'rgba(14, 12, 14, 0)', at: 0.38 }, { colour: 'rgba(14, 12, 14, 0.94)', at: 1 },
      ] },
      { kind: 'linear', angle: 180, stops: [{ colour: 'rgba(14, 12, 14, 0.6)', at: 0 }, { colour: 'rgba(14, 12, 14, 0.88)', at: 1 }] },
      { kind: 'radial', rx: 0.75, ry: 0.7, x: 0.5, y: 0.48, stops: [{ colour: 'rgba(0, 0, 0, 0)', at: 0.4 }, { colour: 'rgba(20, 11, 5, 0.69)', at: 1 }] },
      { kind: 'url', url: 'http://127.0.0.1:4000/citadel.png' },
    ]);
  });

  it.each([
    ['a direction by side', 'linear-gradient(to right, red 0%, blue 100%)', 90],
    ['an ellipse named', 'radial-gradient(ellipse 75% 70% at 50% 48%, red 0%, blue 100%)', undefined],
  ])('reads %s', (_, value, angle) => {
    const [layer] = parse_layers(value);
    expect(layer.angle).toBe(angle);
    expect(layer.stops).toHaveLength(2);
  });

  it.each([
    ['no image', 'none'],
    ['a conic gradient', 'conic-gradient(red 0%, blue 100%), url(a.png)'],
    ['a stop without its position', 'linear-gradient(90deg, red, blue 100%)'],
    ['a corner direction', 'linear-gradient(to top left, red 0%, blue 100%)'],
    ['a circle by length', 'radial-gradient(40px at 50% 50%, red 0%, blue 100%)'],
  ])('leaves the styles alone for %s', (_, value) => {
    expect(parse_layers(value)).toBeNull();
  });

  it.each([
    ['a wider picture', [2000, 1000, 1240, 748], [(1240 - 1496) / 2, 0, 1496, 748]],
    ['a taller picture', [1000, 2000, 1240, 748], [0, (748 - 2480) / 2, 1240, 2480]],
    ['the same shape', [620, 374, 1240, 748], [0, 0, 1240, 748]],
  ])('covers the box with %s, centred', (_, args, rect) => {
    cover_rect(...args).forEach((v, k) => expect(v).toBeCloseTo(rect[k], 9));
  });

  it.each([
    [90, 1240, 748, [0, 374, 1240, 374]],
    [180, 1240, 748, [620, 0, 620, 748]],
    [0, 100, 50, [50, 50, 50, 0]],
    [45, 100, 100, [0, 100, 100, 0]],
  ])('runs a %s° gradient corner to corner of %sx%s', (angle, W, H, line) => {
    gradient_line(angle, W, H).forEach((v, k) => expect(v).toBeCloseTo(line[k], 9));
  });
});

describe('scene filter', () => {
  it.each([
    ['none', 0],
    ['saturate(0.82) sepia(0.57)', 2],
    ['brightness(94%)', 1],
  ])('reads %s as %s steps', (value, count) => {
    expect(parse_filter(value)).toHaveLength(count);
  });

  it.each(['hue-rotate(30deg)', 'blur(2px)', 'url("#glow")', 'saturate(0.5) drop-shadow(0 0 2px red)'])('knows no %s', (value) => {
    expect(parse_filter(value)).toBeNull();
  });

  it('takes a percentage for its fraction', () => {
    expect(parse_filter('sepia(57%)')).toEqual(parse_filter('sepia(0.57)'));
  });

  it.each([
    ['sepia(1) of white, clamped', 'sepia(1)', [255, 255, 255], [255, 255, 0.937 * 255]],
    ['saturate(0) to the luminance', 'saturate(0)', [255, 0, 0], [0.213 * 255, 0.213 * 255, 0.213 * 255]],
    ['grayscale(1) to the luminance', 'grayscale(1)', [0, 0, 255], [0.0722 * 255, 0.0722 * 255, 0.0722 * 255]],
    ['no change at saturate(1)', 'saturate(1)', [10, 120, 230], [10, 120, 230]],
    ['each step clamped before the next', 'brightness(2) brightness(0.5)', [200, 100, 0], [127.5, 100, 0]],
  ])('gives %s', (_, value, rgb, want) => {
    const data = new Uint8ClampedArray([...rgb, 77]);
    apply_filter(data, parse_filter(value));
    for (let k = 0; k < 3; k++) expect(Math.abs(data[k] - want[k])).toBeLessThanOrEqual(1);
    expect(data[3]).toBe(77);
  });
});
