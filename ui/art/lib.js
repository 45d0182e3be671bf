// Shared pieces of the drawings: a seeded random source and the citadel, hills and stars that the
// scenes and covers are made of. Every drawing is a pure function of its seed.
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const n = (value) => Math.round(value * 10) / 10;

export function svg(width, height, body, defs = '') {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}"><defs>${defs}</defs>${body}</svg>`;
}

export function stars(r, count, width, height, color = '#fff6e0') {
  let out = '';
  for (let i = 0; i < count; i++) {
    const x = r() * width;
    const y = r() * height;
    const size = 0.3 + r() * r() * 1.4;
    out += `<circle cx="${n(x)}" cy="${n(y)}" r="${n(size)}" fill="${color}" opacity="${n(0.25 + r() * 0.75)}"/>`;
  }
  return out;
}

// A ridge line across the width: a closed path from a base height with random rises.
export function ridge(r, { width, base, amp, step = 24, rough = 0.5, bottom }) {
  let d = `M0 ${bottom}L0 ${n(base)}`;
  let y = base;
  for (let x = 0; x <= width + step; x += step) {
    y += (r() - 0.5) * amp * rough;
    y = Math.max(base - amp, Math.min(base + amp * 0.35, y));
    d += `L${n(x + (r() - 0.5) * step * 0.4)} ${n(y)}`;
  }
  return `${d}L${width} ${bottom}Z`;
}

function battlement(x, y, width, tooth = 6) {
  let d = '';
  for (let t = x; t < x + width - 0.1; t += tooth * 2) {
    const w = Math.min(tooth, x + width - t);
    d += `M${n(t)} ${n(y)}h${n(w)}v${-tooth}h${-n(w)}Z`;
  }
  return d;
}

// A tower: body with battlements or a pointed roof, and a few windows.
function tower(r, { x, base, width, height, roof, tone, glow, lit }) {
  const top = base - height;
  let shape = `<path d="M${n(x)} ${n(base)}V${n(top)}h${n(width)}V${n(base)}Z${roof ? '' : battlement(x - 2, top, width + 4, Math.max(3, width / 7))}" fill="${tone}"/>`;
  if (roof) {
    const peak = top - width * (1.4 + r() * 0.8);
    shape += `<path d="M${n(x - width * 0.18)} ${n(top)}L${n(x + width / 2)} ${n(peak)}L${n(x + width * 1.18)} ${n(top)}Z" fill="${tone}"/>`;
    shape += `<path d="M${n(x + width / 2)} ${n(peak)}v-12" stroke="${tone}" stroke-width="1.6"/>`;
  }
  const rows = Math.max(1, Math.floor(height / 38));
  for (let row = 0; row < rows; row++) {
    if (r() > lit) continue;
    const wy = top + 14 + row * 36;
    const ww = Math.max(2.5, width * 0.16);
    shape += `<rect x="${n(x + width / 2 - ww / 2)}" y="${n(wy)}" width="${n(ww)}" height="${n(ww * 2.2)}" rx="${n(ww / 2)}" fill="${glow}"/>`;
  }
  return shape;
}

// The citadel on its rock: a tall keep with a spire, flanking towers, walls and lit windows.
export function citadel(r, { cx, base, scale = 1, tone = '#120d0c', glow = '#ffbf66', lit = 0.55 }) {
  const s = scale;
  const parts = [];
  const wall = `<path d="M${n(cx - 260 * s)} ${n(base)}V${n(base - 58 * s)}H${n(cx + 260 * s)}V${n(base)}Z${battlement(cx - 262 * s, base - 58 * s, 524 * s, 5 * s)}" fill="${tone}"/>`;
  parts.push(wall);
  const towers = [
    [-250, 26, 120, true],
    [-190, 30, 170, false],
    [-120, 34, 230, true],
    [-64, 40, 280, false],
    [44, 40, 300, false],
    [98, 34, 240, true],
    [160, 30, 180, false],
    [222, 26, 132, true],
  ];
  for (const [dx, w, h, roof] of towers) {
    parts.push(
      tower(r, {
        x: cx + dx * s,
        base,
        width: w * s,
        height: h * s * (0.9 + r() * 0.2),
        roof,
        tone,
        glow,
        lit,
      }),
    );
  }
  // the keep and its spire
  const kw = 64 * s;
  const kh = 360 * s;
  parts.push(tower(r, { x: cx - kw / 2, base, width: kw, height: kh, roof: false, tone, glow, lit: lit + 0.2 }));
  const top = base - kh;
  parts.push(`<path d="M${n(cx - kw * 0.34)} ${n(top)}L${n(cx)} ${n(top - 150 * s)}L${n(cx + kw * 0.34)} ${n(top)}Z" fill="${tone}"/>`);
  parts.push(`<path d="M${n(cx)} ${n(top - 150 * s)}v-22" stroke="${tone}" stroke-width="${n(2.2 * s)}"/>`);
  parts.push(`<circle cx="${n(cx)}" cy="${n(top + 40 * s)}" r="${n(9 * s)}" fill="${glow}" opacity="0.9"/>`);
  // gate
  parts.push(`<path d="M${n(cx - 18 * s)} ${n(base)}v${n(-30 * s)}a${n(18 * s)} ${n(18 * s)} 0 0 1 ${n(36 * s)} 0v${n(30 * s)}Z" fill="${glow}" opacity="0.55"/>`);
  return parts.join('');
}

// Light motes or snow over a picture.
export function specks(r, count, width, height, color, max = 1.6, opacity = 0.7) {
  let out = '';
  for (let i = 0; i < count; i++) {
    out += `<circle cx="${n(r() * width)}" cy="${n(r() * height)}" r="${n(0.4 + r() * max)}" fill="${color}" opacity="${n(r() * opacity)}"/>`;
  }
  return out;
}

export function texture(id, { seed, frequency = 0.9, octaves = 4, opacity = 0.18, color = '0 0 0' }) {
  const [red, green, blue] = color.split(' ');
  return `<filter id="${id}" x="0" y="0" width="100%" height="100%"><feTurbulence type="fractalNoise" baseFrequency="${frequency}" numOctaves="${octaves}" seed="${seed}" stitchTiles="stitch"/><feColorMatrix values="0 0 0 0 ${red} 0 0 0 0 ${green} 0 0 0 0 ${blue} 0 0 0 ${opacity} 0"/><feComposite in2="SourceGraphic" operator="in"/></filter>`;
}
