// Procedural texture painting. An Atlas is one image: shapes reserve rectangles in it and give
// a paint function of the rectangle's own (s, t) coordinates, the same ones their grid uses.
import { clamp, mix, smooth } from './vec.mjs';

export class Atlas {
  constructor(size, { alpha = false, fill = [128, 128, 128] } = {}) {
    this.size = size;
    this.alpha = alpha;
    this.fill = fill;
    this.rects = [];
    this.x = 0;
    this.y = 0;
    this.shelf = 0;
  }

  // Reserves w x h pixels (shelf packing) and returns the uv rectangle [u0, vTop, u1, vBottom].
  // pad leaves a margin of the fill colour around the rectangle (for images whose neighbouring
  // areas must not bleed into each other when filtered).
  reserve(w, h, paint, pad = 0) {
    if (pad) {
      const [u0, v0, u1, v1] = this.reserve(w + 2 * pad, h + 2 * pad, (s, t, x, y) => {
        // The margin carries the nearest edge colour, transparent, so filtering darkens no edge.
        const cx = Math.min(w - 1, Math.max(0, x - pad)), cy = Math.min(h - 1, Math.max(0, y - pad));
        const c = paint((cx + 0.5) / w, 1 - (cy + 0.5) / h, cx, cy, w, h);
        return cx === x - pad && cy === y - pad ? c : [c[0], c[1], c[2], 0];
      });
      const du = (pad / (w + 2 * pad)) * (u1 - u0), dv = (pad / (h + 2 * pad)) * (v1 - v0);
      return [u0 + du, v0 + dv, u1 - du, v1 - dv];
    }
    w = Math.min(w, this.size);
    if (this.x + w > this.size) {
      this.x = 0;
      this.y += this.shelf;
      this.shelf = 0;
    }
    if (this.y + h > this.size) throw new Error(`atlas of ${this.size} is full`);
    const r = { x: this.x, y: this.y, w, h, paint };
    this.rects.push(r);
    this.x += w;
    this.shelf = Math.max(this.shelf, h);
    const S = this.size;
    return [(r.x + 0.5) / S, (r.y + 0.5) / S, (r.x + w - 0.5) / S, (r.y + h - 0.5) / S];
  }

  render() {
    const S = this.size;
    const data = new Uint8Array(S * S * 4);
    const fill = [...this.fill.slice(0, 3), this.alpha ? this.fill[3] ?? 255 : 255];
    for (let i = 0; i < S * S; i++) data.set(fill, i * 4);
    for (const r of this.rects) {
      for (let y = 0; y < r.h; y++) {
        for (let x = 0; x < r.w; x++) {
          const s = (x + 0.5) / r.w, t = 1 - (y + 0.5) / r.h;
          const c = r.paint(s, t, x, y, r.w, r.h);
          const o = ((r.y + y) * S + r.x + x) * 4;
          data[o] = clamp(Math.round(c[0]), 0, 255);
          data[o + 1] = clamp(Math.round(c[1]), 0, 255);
          data[o + 2] = clamp(Math.round(c[2]), 0, 255);
          data[o + 3] = this.alpha ? clamp(Math.round(c[3] ?? 255), 0, 255) : 255;
        }
      }
    }
    return { width: S, height: S, data, alpha: this.alpha };
  }
}

function hash(x, y, seed) {
  let h = Math.imul(x | 0, 374761393) ^ Math.imul(y | 0, 668265263) ^ Math.imul(seed | 0, 2246822519);
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

export function noise(x, y, seed = 0) {
  const xi = Math.floor(x), yi = Math.floor(y);
  const fx = x - xi, fy = y - yi;
  const u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
  const a = hash(xi, yi, seed), b = hash(xi + 1, yi, seed), c = hash(xi, yi + 1, seed), d = hash(xi + 1, yi + 1, seed);
  return mix(mix(a, b, u), mix(c, d, u), v);
}

export const shade = (c, f) => [c[0] * f, c[1] * f, c[2] * f, c[3] ?? 255];
export const blend = (a, b, t) => [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t), mix(a[3] ?? 255, b[3] ?? 255, t)];

// Trim bands near the two ends of t, with rivets along them.
function trims(c, s, t, px, py, w, h, o) {
  const band = o.trimWidth ?? 0.1;
  const ends = [];
  if (o.trimBottom !== false) ends.push(t);
  if (o.trimTop) ends.push(1 - t);
  for (const e of ends) {
    if (e < band) {
      const edge = e / band;
      let m = shade(o.trim, 0.75 + 0.35 * Math.sin(edge * Math.PI) + 0.1 * noise(px * 0.7, py * 0.7, 9));
      if (edge < 0.15 || edge > 0.85) m = shade(m, 0.55);
      const rivets = o.rivets ?? 12;
      const rx = (s * rivets) % 1 - 0.5, ry = (edge - 0.5) * band * h / (w / rivets);
      if (rivets && rx * rx + ry * ry < 0.05) m = shade(o.trim, 1.25 - 1.6 * (rx + ry));
      return m;
    }
  }
  return c;
}

// Plate metal: brushed base, lames (horizontal plates) with dark seams and lit upper edges,
// a raised ridge down the front, engraved scroll lines, trim at the ends.
export function plate(o) {
  return (s, t, px, py, w, h) => {
    const n = noise(px * 0.08, py * 0.5, o.seed ?? 1) * 0.12 + noise(px * 0.2, py * 0.2, 3) * 0.03;
    // Polished metal: a bright streak and a dark band baked along each piece, so plate reads as
    // plate under the soft light of the view.
    const sheen = 0.22 * Math.exp(-(((s - 0.4) / 0.05) ** 2)) + 0.1 * Math.exp(-(((s - 0.9) / 0.04) ** 2)) - 0.14 * Math.exp(-(((s - 0.62) / 0.08) ** 2));
    let c = shade(o.base, 0.9 + n + sheen);
    const lames = o.lames ?? 0;
    if (lames) {
      const f = (t * lames) % 1;
      if (f < 0.06) c = shade(c, 0.45);
      else if (f < 0.16) c = shade(c, 1.25);
      else c = shade(c, 0.92 + 0.16 * f);
    }
    const front = Math.abs(s - 0.5);
    if (o.ridge && front < 0.015) c = shade(c, 1.3);
    else if (o.ridge && front < 0.03) c = shade(c, 0.7);
    if (o.engrave) {
      const wave = Math.sin(s * Math.PI * 2 * o.engrave + Math.sin(t * 18) * 1.6) * 0.5 + 0.5;
      const near = Math.abs(wave - t * 0.7 - 0.15);
      if (near < 0.02 && t > 0.2 && t < 0.9) c = blend(c, o.trim, 0.65);
    }
    if (o.emblem && front < 0.09 && Math.abs(t - o.emblem) < 0.09) {
      const d = Math.hypot(front / 0.09, (t - o.emblem) / 0.09);
      if (d < 1 && (d > 0.78 || Math.abs(front) < 0.012 || Math.abs(t - o.emblem) < 0.012)) c = shade(o.trim, 1.1 - 0.3 * d);
    }
    c = trims(c, s, t, px, py, w, h, o);
    if (o.slits) {
      const f = (s * o.slits) % 1;
      if (t < o.slitDepth && (f < 0.05 || f > 0.95)) return [...c.slice(0, 3), 0];
    }
    return c;
  };
}

// Cloth: woven grain, soft vertical folds, an embroidered hem and an optional front panel.
export function cloth(o) {
  return (s, t, px, py, w, h) => {
    const grain = ((px + py) % 2) * 0.04 + noise(px * 0.3, py * 0.3, o.seed ?? 2) * 0.1;
    const folds = 0.85 + 0.15 * Math.sin(s * Math.PI * 2 * (o.folds ?? 9) + noise(s * 8, t * 3, 4) * 3) * smooth(1, 0.2, t);
    let c = shade(o.base, folds + grain);
    if (o.panel && Math.abs(s - 0.5) < o.panel) {
      const e = Math.abs(s - 0.5) / o.panel;
      c = shade(o.panelColor ?? o.trim, (e > 0.8 ? 0.7 : 1) * (folds + grain) * (Math.abs(((t * 30) % 1) - 0.5) < 0.12 && e < 0.5 ? 1.2 : 1));
      if (o.panelEdge && e > 0.85) c = shade(o.panelEdge, 1);
    }
    if (o.sash && Math.abs(t - o.sash[0]) < o.sash[1]) {
      const e = Math.abs(t - o.sash[0]) / o.sash[1];
      c = shade(o.sashColor ?? o.trim, (0.8 + 0.2 * Math.sin(s * Math.PI * 40)) * (e > 0.8 ? 0.7 : 1) + grain);
    }
    if (o.hem && t < o.hem) {
      const e = t / o.hem;
      c = shade(o.trim, 0.8 + 0.3 * Math.sin(e * Math.PI));
      const diamond = Math.abs(((s * 24) % 1) - 0.5) + Math.abs(e - 0.5);
      if (diamond < 0.3) c = shade(o.accent ?? o.base, 1.2);
    }
    if (o.fringe && t < o.fringe && ((s * 40) % 1 < 0.35 || noise(px, py, 7) < 0.2)) return [...c.slice(0, 3), 0];
    return c;
  };
}

// Leather: mottled, darker creases, stitched edges, optional metal studs.
export function leather(o) {
  return (s, t, px, py, w, h) => {
    const n = noise(px * 0.12, py * 0.12, o.seed ?? 5) * 0.25 + noise(px * 0.6, py * 0.6, 6) * 0.08;
    let c = shade(o.base, 0.82 + n);
    const edge = Math.min(t, 1 - t);
    if (edge < 0.06 && edge > 0.035 && px % 6 < 3) c = shade(o.stitch ?? [200, 180, 140], 1);
    if (o.studs) {
      const sx = (s * o.studs) % 1 - 0.5, sy = ((t * o.studs * h / w) % 1) - 0.5;
      if (sx * sx + sy * sy < 0.01) c = shade(o.stud ?? [176, 146, 88], 1.15 - sx - sy);
    }
    if (o.belt && Math.abs(t - o.belt) < 0.06) {
      c = shade([60, 40, 26], 1 + n);
      if (Math.abs(s - 0.5) < 0.03) c = shade(o.stud ?? [210, 180, 100], 1.2);
    }
    return trims(c, s, t, px, py, w, h, { ...o, trim: o.trim ?? shade(o.base, 0.6), trimWidth: o.trimWidth ?? 0.06, rivets: 0 });
  };
}

// Chain mail rings.
export function chain(o) {
  return (s, t, px, py) => {
    const gx = (px % 4) - 1.5, gy = (py % 3) - 1;
    const ring = Math.abs(Math.hypot(gx, gy * 1.3) - 1.3) < 0.7;
    return shade(o.base, ring ? 1.15 + noise(px, py, 8) * 0.2 : 0.45);
  };
}

export function skin(tone, seed = 11) {
  return (s, t, px, py) => shade(tone, 0.93 + noise(px * 0.2, py * 0.2, seed) * 0.1);
}

// Hair: strands along t with alpha gaps that thin toward the ends.
export function hair(o) {
  return (s, t, px, py, w) => {
    const strand = noise(s * w * 0.5, t * 3, o.seed ?? 13);
    const fine = noise(s * w * 1.3, t * 8, 14);
    let c = shade(o.base, 0.6 + strand * 0.55 + fine * 0.15);
    if (o.sheen) c = shade(c, 1 + 0.25 * Math.exp(-(((t - o.sheen) / 0.08) ** 2)));
    const tipT = o.tips ?? 0.22;
    if (t < tipT) {
      // Ends gather into tapering locks of uneven length instead of a straight cut.
      const lock = Math.abs(((s * (o.locks ?? 14) + noise(s * 6, 0, 15) * 0.6) % 1) - 0.5) * 2;
      const reach = tipT * (0.25 + 0.75 * lock ** 1.5) * (0.8 + 0.4 * noise(s * 30, 0, 16));
      if (t < reach * (0.85 + 0.3 * fine)) return [...c.slice(0, 3), 0];
      c = shade(c, 0.85 + 0.15 * t / tipT);
    }
    if (o.gaps && fine < o.gaps) return [...c.slice(0, 3), 0];
    return c;
  };
}

export function knit(o) {
  return (s, t, px, py) => {
    const v = ((px % 6) < 3) !== ((py % 4) < 2) ? 1.05 : 0.9;
    const stripe = Math.floor(t * 7) % 2 === 0;
    let c = shade(stripe ? o.a : o.b, v + noise(px * 0.4, py * 0.4, 21) * 0.1);
    if (Math.abs(((s * 16) % 1) - 0.5) < 0.12 && Math.floor(t * 7) === 3) c = shade(o.b, 1.15);
    return c;
  };
}

export function fur(o) {
  return (s, t, px, py) => shade(o.base, 0.8 + noise(px * 0.9, py * 0.3, 17) * 0.3);
}
