// The stone dais under the hero: a lathe of one profile, shaded per pixel with stone grain,
// metal trims, carved patterns on the top and the side wall. Painted once per hero.
const PROFILE = [
  [213, -33], [215, -31], [215, -28], [213, -27], [210, -26], [208, -24], [207, -23], [204, -22], [204, -9],
  [207, -8], [209, -6], [210, -5], [210, -3], [209, -1], [205, 0], [200, 0], [198, -0.6], [195, 0], [182, 0],
  [179, -0.6], [176, 0], [151, 0], [149, -0.5], [147, 0], [0, 0],
];
const TRIM = new Set([1, 4, 6, 8, 11, 13, 16, 18, 20, 22]);
const STONE = [106, 103, 105], METAL = [197, 164, 108], BRIGHT = [255, 196, 108];
const SEGMENTS = 256;

export function cell_hash(a, b) {
  let q = Math.imul(a, 1597334677) ^ Math.imul(b, 3812015801);
  q = Math.imul(q ^ (q >>> 16), 2246822519);
  return ((q ^ (q >>> 13)) >>> 0) / 4294967295;
}

export function value_noise(x, y, s) {
  const u = x / s, v = y / s;
  const i = Math.floor(u), j = Math.floor(v);
  const fu = u - i, fv = v - j;
  const top = cell_hash(i, j) * (1 - fu) + cell_hash(i + 1, j) * fu;
  const bottom = cell_hash(i, j + 1) * (1 - fu) + cell_hash(i + 1, j + 1) * fu;
  return top * (1 - fv) + bottom * fv - 0.5;
}

// Brightness, metal and highlight of one floor pixel of band j.
function shade_pixel(j, g, x, y, z, X, Y) {
  const rho = Math.sqrt(x * x + z * z), th = Math.atan2(x, z);
  const n = value_noise(x, z - y, 10) * 0.6 + value_noise(x, z - y, 3) * 0.3 + value_noise(x, z - y, 42);
  const grain = (cell_hash(X, Y) - 0.5) * 0.32 + n * 0.34;
  const b = 0.42 * Math.exp(-(((x + 17 * n) / 43) ** 2)) + 0.22 * Math.exp(-(((Math.abs(x) - 159) / 17) ** 2));
  let v = (0.46 + 0.49 * g + b + grain) * (0.83 - 0.14 * Math.sin(th));
  let metal = TRIM.has(j), bright = false;
  if (j >= 14) {
    v = (0.62 - 0.0016 * z + b + grain) * (0.75 + 0.25 * g);
    if (j === 20 && (Math.abs(Math.abs(Math.sin(20 * th)) * 21 - (rho - 151)) < 1.4 || Math.abs(Math.sin(40 * th)) < 0.075)) metal = true;
    if (j === 23) {
      if (Math.abs(Math.sin(8 * th)) * rho < 0.83 || Math.abs(rho - 102) < 1.1) v *= 0.47;
      if (Math.abs(rho - 106) < 0.9 || Math.abs(rho - 137) < 0.87 || Math.abs(rho - 120 - 14 * Math.cos(16 * th)) < 1.1) metal = true;
    }
  } else if (j === 7) {
    const s = Math.abs(Math.sin(16 * th)), t = Math.abs((y + 15.4) / 6.5);
    v *= 0.7;
    if (Math.abs(t + Math.sqrt(s) - 1) < 0.15) {
      metal = true;
      v += 0.12;
    }
    if (s + 0.34 * t < 0.32) {
      metal = true;
      v += 0.4;
      if (s + 0.32 * t < 0.19) bright = true;
    }
    if (t > 0.82) v *= 0.48;
  }
  if (metal) v *= 0.91 + 0.14 * Math.cos(6 * th) + 0.14 * Math.sin(15 * th);
  return [bright ? BRIGHT : metal ? METAL : STONE, Math.max(0.09, v)];
}

export function paint_floor(THREE, k = 2) {
  const width = 448 * k, height = 92 * k;
  const data = new Uint8ClampedArray(width * height * 4);
  const depth = new Float32Array(width * height).fill(-1000);
  const lathe = new THREE.LatheGeometry(PROFILE.map(([r, y]) => new THREE.Vector2(r, y)), SEGMENTS);
  const pos = lathe.attributes.position.array;
  const index = lathe.index.array;
  const n = PROFILE.length;
  for (let f = 0; f < index.length; f += 3) {
    const ia = index[f], ib = index[f + 1], ic = index[f + 2];
    const P = [ia, ib, ic].map((i) => [pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2]]);
    const S = P.map(([X, Y, Z]) => [(224 + X) * k, (30 + 0.118 * Z - Y) * k]);
    const area = (S[1][0] - S[0][0]) * (S[2][1] - S[0][1]) - (S[1][1] - S[0][1]) * (S[2][0] - S[0][0]);
    if (Math.abs(area) < 0.000001) continue;
    const j = Math.min(ia % n, ib % n, ic % n);
    const dr = PROFILE[j + 1][0] - PROFILE[j][0], dy = PROFILE[j + 1][1] - PROFILE[j][1];
    const g = -dr / Math.sqrt(dr * dr + dy * dy);
    const x0 = Math.max(0, Math.ceil(Math.min(S[0][0], S[1][0], S[2][0]))), x1 = Math.min(width - 1, Math.floor(Math.max(S[0][0], S[1][0], S[2][0])));
    const y0 = Math.max(0, Math.ceil(Math.min(S[0][1], S[1][1], S[2][1]))), y1 = Math.min(height - 1, Math.floor(Math.max(S[0][1], S[1][1], S[2][1])));
    for (let Y = y0; Y <= y1; Y++) {
      for (let X = x0; X <= x1; X++) {
        const wa = ((S[1][0] - X) * (S[2][1] - Y) - (S[1][1] - Y) * (S[2][0] - X)) / area;
        const wb = ((S[2][0] - X) * (S[0][1] - Y) - (S[2][1] - Y) * (S[0][0] - X)) / area;
        const wc = ((S[0][0] - X) * (S[1][1] - Y) - (S[0][1] - Y) * (S[1][0] - X)) / area;
        if (wa < -0.00001 || wb < -0.00001 || wc < -0.00001 || wa + wb + wc > 1.00001) continue;
        const y = wa * P[0][1] + wb * P[1][1] + wc * P[2][1];
        const z = wa * P[0][2] + wb * P[1][2] + wc * P[2][2];
        const d = z + 0.118 * y, p = Y * width + X;
        if (d < depth[p]) continue;
        depth[p] = d;
        const [c, v] = shade_pixel(j, g, X / k - 224, y, z, X, Y);
        data[p * 4] = c[0] * v;
        data[p * 4 + 1] = c[1] * v;
        data[p * 4 + 2] = c[2] * v;
        data[p * 4 + 3] = 255;
      }
    }
  }
  lathe.dispose();
  return { data, width, height };
}
