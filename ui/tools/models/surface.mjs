// Mesh building: parametric grids (tubes, domes, shells) into one shared vertex buffer,
// consistent counter-clockwise winding seen from outside, smooth normals that stay smooth
// across seams and poles, and skin weights from the two nearest bones.
import { add, cross, dot, len, lerp, norm, scale, segment_distance, sub } from './vec.mjs';

export class MeshBuilder {
  constructor(skeleton) {
    this.skeleton = skeleton;
    this.pos = [];
    this.nrm = [];
    this.uv = [];
    this.jnt = [];
    this.wgt = [];
    this.segments = bone_segments(skeleton);
    this.shared = new Map();
  }

  get count() {
    return this.pos.length / 3;
  }

  // Adds a (rows+1) x (cols+1) grid. point(s, t) gives the position, inside(s, t) a point the
  // surface wraps (winding and normals face away from it), rect the image area [u0, v0, u1, v1]
  // the grid's (s, t) square maps to, bones the candidate joint names for the skin weights.
  // A grid equal to one made before (the same piece in another look whose image has the same
  // layout) reuses that grid's vertices, so looks that differ only in paint cost no vertices.
  grid(part, { rows, cols, point, inside, rect, bones, uvOf }) {
    const P = [], UV = [];
    for (let i = 0; i <= rows; i++) {
      for (let j = 0; j <= cols; j++) {
        const s = j / cols, t = i / rows;
        P.push(point(s, t));
        UV.push(uvOf ? uvOf(s, t) : [rect[0] + (rect[2] - rect[0]) * s, rect[1] + (rect[3] - rect[1]) * (1 - t)]);
      }
    }
    const key = `${rows},${cols},${bones.join()}|${P.flat().map((v) => Math.round(v * 1e6)).join()}|${UV.flat().map((v) => Math.round(v * 1e6)).join()}`;
    const known = this.shared.get(key);
    if (known) {
      part.push(...known);
      return;
    }
    const first = this.count;
    const added = [];
    const push = part.push.bind(part);
    part = { push: (...v) => { added.push(...v); push(...v); } };
    this.shared.set(key, added);
    for (let k = 0; k < P.length; k++) {
      this.pos.push(...P[k]);
      this.uv.push(...UV[k]);
    }
    const N = P.map(() => [0, 0, 0]);
    const at = (i, j) => i * (cols + 1) + j;
    const tri = (a, b, c, s, t) => {
      let n = cross(sub(P[b], P[a]), sub(P[c], P[a]));
      if (len(n) < 1e-14) return;
      const centre = scale(add(add(P[a], P[b]), P[c]), 1 / 3);
      if (dot(n, sub(centre, inside(s, t))) < 0) {
        [b, c] = [c, b];
        n = scale(n, -1);
      }
      for (const k of [a, b, c]) N[k] = add(N[k], n);
      part.push(first + a, first + b, first + c);
    };
    for (let i = 0; i < rows; i++) {
      for (let j = 0; j < cols; j++) {
        const s = (j + 0.5) / cols, t = (i + 0.5) / rows;
        tri(at(i, j), at(i, j + 1), at(i + 1, j + 1), s, t);
        tri(at(i, j), at(i + 1, j + 1), at(i + 1, j), s, t);
      }
    }
    // Vertices at one place (seams, poles) share one normal.
    const groups = new Map();
    P.forEach((p, k) => {
      const key = p.map((v) => Math.round(v * 1e6)).join(',');
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(k);
    });
    for (const ks of groups.values()) {
      let sum = [0, 0, 0];
      for (const k of ks) sum = add(sum, N[k]);
      if (len(sum) < 1e-14) sum = sub(P[ks[0]], inside(0.5, 0.5));
      const n = norm(sum);
      for (const k of ks) N[k] = n;
    }
    for (let k = 0; k < P.length; k++) {
      this.nrm.push(...N[k]);
      const [ja, wa, jb, wb] = this.weights(P[k], bones);
      this.jnt.push(ja, jb, 0, 0);
      this.wgt.push(wa, wb, 0, 0);
    }
  }

  weights(p, bones) {
    let best = [Infinity, 0], next = [Infinity, 0];
    for (const name of bones) {
      const j = this.skeleton.index.get(name);
      if (j === undefined) continue;
      const [a, b] = this.segments[j];
      const d = segment_distance(p, a, b);
      if (d < best[0]) [next, best] = [best, [d, j]];
      else if (d < next[0]) next = [d, j];
    }
    if (next[0] === Infinity) return [best[1], 1, 0, 0];
    const fa = 1 / (best[0] + 1e-4) ** 4, fb = 1 / (next[0] + 1e-4) ** 4;
    const wa = Math.fround(fa / (fa + fb));
    if (wa > 0.995) return [best[1], 1, 0, 0];
    return [best[1], wa, next[1], Math.fround(1 - wa)];
  }
}

// Each joint's segment for the weights: from the joint toward the child that continues it.
function bone_segments(skel) {
  const P = skel.pos;
  const up = (p, d) => [p[0], p[1] + d, p[2]];
  const H = P.get('head')[1];
  const seg = {
    pelvis: ['pelvis', 'spine'], spine: ['spine', 'spine1'], spine1: ['spine1', 'chest'], chest: ['chest', 'neck'],
    neck: ['neck', 'head'], cape1: ['cape1', 'cape2'], cape2: ['cape2', 'cape3'],
  };
  for (const s of ['l', 'r']) {
    Object.assign(seg, {
      [`${s}_clavicle`]: [`${s}_clavicle`, `${s}_upperarm`], [`${s}_upperarm`]: [`${s}_upperarm`, `${s}_forearm`],
      [`${s}_forearm`]: [`${s}_forearm`, `${s}_hand`], [`${s}_hand`]: [`${s}_hand`, `${s}_fingers1`],
      [`${s}_fingers1`]: [`${s}_fingers1`, `${s}_fingertip`], [`${s}_thumb1`]: [`${s}_thumb1`, `${s}_thumb2`],
      [`${s}_thigh`]: [`${s}_thigh`, `${s}_calf`], [`${s}_calf`]: [`${s}_calf`, `${s}_foot`],
      [`${s}_foot`]: [`${s}_foot`, `${s}_toe`], [`${s}_toe`]: [`${s}_toe`, `${s}_toe_end`],
    });
  }
  return skel.names.map((name) => {
    const pair = seg[name];
    const a = P.get(name) ?? P.get('pelvis');
    if (pair) return [P.get(pair[0]), P.get(pair[1])];
    if (name === 'head') return [a, up(a, 0.06 * H)];
    if (name === 'ponytail') return [a, [a[0], a[1] - 0.3 * H, a[2] - 0.03 * H]];
    return [a, a];
  });
}

// A tube around a path: ring(t) gives the centre and the two half-axes (side and front) at t.
// s runs around the tube, with s = 0.5 facing the tube's front axis and s = 0.25 its side axis.
export function tube(ring) {
  return {
    point(s, t) {
      const r = ring(t, s);
      const a = 2 * Math.PI * s;
      return add(r.c, add(scale(r.x, Math.sin(a) * r.rx), scale(r.z, -Math.cos(a) * (Math.cos(a) < 0 ? r.rzf ?? r.rz : r.rz))));
    },
    inside(s, t) {
      return ring(t, s).c;
    },
  };
}

// Frame of a segment: the side axis x and the front axis z perpendicular to its direction.
export function frame(from, to, ref = [0, 0, 1]) {
  const d = norm(sub(to, from));
  let zr = Math.abs(dot(d, ref)) > 0.9 ? [0, 1, 0] : ref;
  const z = norm(sub(zr, scale(d, dot(zr, d))));
  const x = norm(cross(d, z));
  return { d, x, z };
}

// Profile lookup: keys [t, value...] linearly interpolated, smoothed with a cosine step.
export function profile(keys) {
  return (t) => {
    if (t <= keys[0][0]) return keys[0].slice(1);
    for (let k = 1; k < keys.length; k++) {
      if (t <= keys[k][0]) {
        const a = keys[k - 1], b = keys[k];
        const f = (t - a[0]) / (b[0] - a[0] || 1);
        const g = (1 - Math.cos(Math.PI * f)) / 2;
        return a.slice(1).map((v, i) => v + (b[i + 1] - v) * g);
      }
    }
    return keys[keys.length - 1].slice(1);
  };
}

// A capsule-like limb from a to b: radii from the profile (t, rx, rz), rounded closed ends.
export function limb(a, b, keys, ref) {
  const f = frame(a, b, ref);
  const prof = profile(keys);
  return tube((t) => {
    const [rx, rz, rzf] = prof(t);
    return { c: lerp(a, b, t), x: f.x, z: f.z, rx, rz, rzf: rzf ?? rz };
  });
}

// Ellipsoid-like shell around a centre: t from the bottom pole (0) to the top (1), s around
// with 0.5 facing +z. radius(s, t) scales the unit direction per axis [rx, ry, rz].
export function dome(centre, radius, t0 = 0, t1 = 1) {
  const dir = (s, t) => {
    const phi = Math.PI * (1 - (t0 + (t1 - t0) * t));
    const a = 2 * Math.PI * s;
    return [Math.sin(phi) * Math.sin(a), Math.cos(phi), -Math.sin(phi) * Math.cos(a)];
  };
  return {
    point(s, t) {
      const d = dir(s, t);
      const r = radius(s, t0 + (t1 - t0) * t, d);
      return [centre[0] + d[0] * r[0], centre[1] + d[1] * r[1], centre[2] + d[2] * r[2]];
    },
    inside() {
      return centre;
    },
  };
}
