// The two effect textures: lightning arcs (transparent except the arcs, tiling) and snowflakes
// on black (added over hats, tiling).
import { make_rng } from './rng.mjs';

export function electric_image(seed) {
  const S = 128, data = new Uint8Array(S * S * 4);
  const rng = make_rng(seed);
  const field = new Float32Array(S * S);
  for (let arc = 0; arc < 4; arc++) {
    let x = rng() * S, y = rng() * S;
    let angle = rng() * Math.PI * 2;
    const steps = 40 + rng.int(40);
    for (let k = 0; k < steps; k++) {
      angle += (rng() - 0.5) * 1.4;
      x += Math.cos(angle) * 1.6;
      y += Math.sin(angle) * 1.6;
      for (let dy = -3; dy <= 3; dy++) {
        for (let dx = -3; dx <= 3; dx++) {
          const px = (((Math.round(x) + dx) % S) + S) % S, py = (((Math.round(y) + dy) % S) + S) % S;
          const d = Math.hypot(dx + Math.round(x) - x, dy + Math.round(y) - y);
          field[py * S + px] = Math.max(field[py * S + px], Math.exp(-d * d / 0.6));
        }
      }
    }
  }
  for (let i = 0; i < S * S; i++) {
    const f = field[i];
    data[i * 4] = Math.round(120 + 135 * f);
    data[i * 4 + 1] = Math.round(170 + 85 * f);
    data[i * 4 + 2] = 255;
    data[i * 4 + 3] = f < 0.1 ? 0 : Math.round(200 * f);
  }
  return { width: S, height: S, data, alpha: true };
}

export function snow_image(seed) {
  const S = 512, data = new Uint8Array(S * S * 4);
  const rng = make_rng(seed);
  for (let i = 0; i < S * S; i++) data[i * 4 + 3] = 255;
  for (let k = 0; k < 380; k++) {
    const cx = rng() * S, cy = rng() * S, r = 0.8 + rng() * 2.2, b = 150 + rng() * 105;
    for (let dy = -4; dy <= 4; dy++) {
      for (let dx = -4; dx <= 4; dx++) {
        const px = ((Math.floor(cx) + dx) % S + S) % S, py = ((Math.floor(cy) + dy) % S + S) % S;
        const d = Math.hypot(Math.floor(cx) + dx - cx, Math.floor(cy) + dy - cy);
        const v = Math.round(b * Math.max(0, 1 - d / r));
        const o = (py * S + px) * 4;
        for (let c = 0; c < 3; c++) data[o + c] = Math.max(data[o + c], v);
      }
    }
  }
  return { width: S, height: S, data, alpha: false };
}
