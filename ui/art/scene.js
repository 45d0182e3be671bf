// The background scenes: the citadel on its rock above a stone terrace, in the classic dusk and in
// the three seasons. The two braziers stand where the page's lamp glows sit (31.6 % and 68.4 %
// across, 55.4 % down).
import { citadel, n, random, ridge, specks, stars, svg, texture } from './lib.js';

const W = 1240;
const H = 748;

const PALETTES = {
  classic: {
    seed: 11,
    sky: ['#1a1016', '#3b2119', '#8a4a22', '#d88a3c'],
    glow: '#ffb45a',
    far: '#3a2420',
    mid: '#22150f',
    rock: '#160e0b',
    tone: '#1a110d',
    windows: '#ffbe62',
    terrace: ['#3a2b21', '#17100c'],
    fog: '#d2874055',
    stars: 40,
  },
  winter: {
    seed: 23,
    sky: ['#060b16', '#10203a', '#2e4a6e', '#8fb0cf'],
    glow: '#dfeeff',
    far: '#2a3c55',
    mid: '#18263a',
    rock: '#0e1624',
    tone: '#101a2a',
    windows: '#ffd9a0',
    terrace: ['#4a5a70', '#1a2434'],
    fog: '#c8dcf266',
    stars: 160,
    snow: true,
  },
  halloween: {
    seed: 31,
    sky: ['#0b0709', '#22100f', '#5a2410', '#c4581c'],
    glow: '#ffa040',
    far: '#2c1512',
    mid: '#1a0c0b',
    rock: '#120808',
    tone: '#150a09',
    windows: '#ffa53a',
    terrace: ['#35201a', '#140b09'],
    fog: '#e0732a44',
    stars: 90,
    moon: '#ffb860',
  },
  valentine: {
    seed: 47,
    sky: ['#140a12', '#3a1628', '#8a3a55', '#f0a0a0'],
    glow: '#ffc4c0',
    far: '#4a2233',
    mid: '#2a1220',
    rock: '#1a0c14',
    tone: '#1c0e16',
    windows: '#ffc7b0',
    terrace: ['#4a2a34', '#1a0e14'],
    fog: '#f2a0b055',
    stars: 70,
    petals: true,
  },
};

function brazier(x, y, p, scale = 1) {
  const s = scale;
  return `<g>
    <ellipse cx="${n(x)}" cy="${n(y - 26 * s)}" rx="${n(70 * s)}" ry="${n(60 * s)}" fill="url(#flameGlow)"/>
    <path d="M${n(x - 6 * s)} ${n(y + 60 * s)}l${n(3 * s)} ${n(-58 * s)}h${n(6 * s)}l${n(3 * s)} ${n(58 * s)}z" fill="${p.rock}"/>
    <path d="M${n(x - 22 * s)} ${n(y - 4 * s)}h${n(44 * s)}l${n(-8 * s)} ${n(14 * s)}h${n(-28 * s)}z" fill="${p.rock}"/>
    <path d="M${n(x - 22 * s)} ${n(y - 4 * s)}h${n(44 * s)}" stroke="${p.glow}" stroke-opacity="0.5" stroke-width="${n(1.2 * s)}"/>
    <path d="M${n(x - 15 * s)} ${n(y - 4 * s)}c${n(-2 * s)} ${n(-14 * s)} ${n(6 * s)} ${n(-18 * s)} ${n(4 * s)} ${n(-34 * s)}c${n(8 * s)} ${n(8 * s)} ${n(4 * s)} ${n(16 * s)} ${n(10 * s)} ${n(20 * s)}c${n(2 * s)} ${n(-12 * s)} ${n(8 * s)} ${n(-14 * s)} ${n(6 * s)} ${n(-26 * s)}c${n(10 * s)} ${n(12 * s)} ${n(12 * s)} ${n(26 * s)} ${n(10 * s)} ${n(40 * s)}z" fill="url(#flame)"/>
  </g>`;
}

function terrace(r, p) {
  // flagstones of the terrace in perspective toward a vanishing point behind the citadel gate
  const top = 470;
  let lines = '';
  for (let i = 0; i <= 26; i++) {
    const x = -600 + i * 94;
    lines += `<path d="M${n(620 + (x - 620) * 0.18)} ${top}L${n(x)} ${H}"/>`;
  }
  let y = top;
  let gap = 8;
  while (y < H) {
    lines += `<path d="M0 ${n(y)}H${W}"/>`;
    y += gap;
    gap *= 1.32;
  }
  let cracks = '';
  for (let i = 0; i < 40; i++) {
    const x = r() * W;
    const yy = top + 20 + r() * (H - top - 20);
    cracks += `<path d="M${n(x)} ${n(yy)}l${n((r() - 0.5) * 30)} ${n(r() * 10)}l${n((r() - 0.5) * 20)} ${n(r() * 8)}"/>`;
  }
  return `<path d="M0 ${top}H${W}V${H}H0Z" fill="url(#terrace)"/>
    <g stroke="#000" stroke-opacity="0.35" stroke-width="1.2" fill="none">${lines}</g>
    <g stroke="#000" stroke-opacity="0.25" stroke-width="0.8" fill="none">${cracks}</g>
    <path d="M0 ${top}H${W}V${H}H0Z" fill="url(#terraceShade)"/>`;
}

function balustrade(p) {
  let posts = '';
  for (let x = 8; x < W; x += 26) {
    if (x > 470 && x < 770) continue;
    posts += `<path d="M${x} 470v-34c4-3 4-8 0-11h10c-4 3-4 8 0 11v34z"/>`;
  }
  return `<g fill="${p.rock}">${posts}<path d="M0 420h470v9H0zM770 420h470v9H770z"/><path d="M0 466h470v8H0zM770 466h470v8H770z"/></g>
    <path d="M0 420h470M770 420h470" stroke="${p.glow}" stroke-opacity="0.22" stroke-width="1"/>`;
}

function moon(p) {
  if (p.moon) {
    return `<circle cx="760" cy="170" r="96" fill="url(#moonGlow)"/><circle cx="760" cy="170" r="58" fill="${p.moon}"/><circle cx="742" cy="156" r="10" fill="#e08a3a" opacity="0.45"/><circle cx="780" cy="190" r="14" fill="#e08a3a" opacity="0.35"/><circle cx="770" cy="140" r="6" fill="#e08a3a" opacity="0.4"/>`;
  }
  if (p.snow) {
    return `<circle cx="930" cy="120" r="120" fill="url(#moonGlow)"/><circle cx="930" cy="120" r="34" fill="#eef5ff"/><circle cx="942" cy="112" r="30" fill="#c9d9ee" opacity="0.35"/>`;
  }
  return `<ellipse cx="620" cy="360" rx="520" ry="170" fill="url(#moonGlow)"/>`;
}

function bats(r) {
  let out = '';
  for (let i = 0; i < 9; i++) {
    const x = 600 + r() * 360;
    const y = 80 + r() * 200;
    const s = 0.5 + r() * 0.8;
    out += `<path transform="translate(${n(x)} ${n(y)}) scale(${n(s)})" d="M0 0c-6-8-14-8-22-4 6 0 9 4 10 8-4-2-8-1-10 2 6 0 10 3 14 6l8-4 8 4c4-3 8-6 14-6-2-3-6-4-10-2 1-4 4-8 10-8-8-4-16-4-22 4z" fill="#0a0506"/>`;
  }
  return out;
}

function hearts(r) {
  let out = '';
  for (let i = 0; i < 16; i++) {
    const x = r() * W;
    const y = 40 + r() * 360;
    const s = 0.4 + r() * 0.9;
    out += `<path transform="translate(${n(x)} ${n(y)}) scale(${n(s)})" d="M0 6C-4 0-12 0-12 7c0 6 8 10 12 15 4-5 12-9 12-15 0-7-8-7-12-1z" fill="#ff9fb0" opacity="${n(0.15 + r() * 0.35)}"/>`;
  }
  return out;
}

export function scene(season) {
  const p = PALETTES[season];
  const r = random(p.seed);
  const defs = `
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${p.sky[0]}"/><stop offset="0.45" stop-color="${p.sky[1]}"/>
      <stop offset="0.72" stop-color="${p.sky[2]}"/><stop offset="0.9" stop-color="${p.sky[3]}"/>
    </linearGradient>
    <radialGradient id="moonGlow"><stop offset="0" stop-color="${p.glow}" stop-opacity="0.55"/><stop offset="1" stop-color="${p.glow}" stop-opacity="0"/></radialGradient>
    <radialGradient id="flameGlow"><stop offset="0" stop-color="${p.windows}" stop-opacity="0.6"/><stop offset="1" stop-color="${p.windows}" stop-opacity="0"/></radialGradient>
    <linearGradient id="flame" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="#fff1b8"/><stop offset="0.5" stop-color="${p.windows}"/><stop offset="1" stop-color="#c8381a" stop-opacity="0.2"/></linearGradient>
    <linearGradient id="terrace" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${p.terrace[0]}"/><stop offset="1" stop-color="${p.terrace[1]}"/></linearGradient>
    <radialGradient id="terraceShade" cx="0.5" cy="0" r="0.9"><stop offset="0" stop-color="${p.glow}" stop-opacity="0.22"/><stop offset="0.6" stop-color="#000" stop-opacity="0.1"/><stop offset="1" stop-color="#000" stop-opacity="0.6"/></radialGradient>
    <linearGradient id="fog" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${p.fog}" stop-opacity="0"/><stop offset="0.5" stop-color="${p.fog}"/><stop offset="1" stop-color="${p.fog}" stop-opacity="0"/></linearGradient>
    <filter id="clouds" x="0" y="0" width="100%" height="100%"><feTurbulence type="fractalNoise" baseFrequency="0.004 0.012" numOctaves="5" seed="${p.seed}"/><feColorMatrix values="0 0 0 0 ${season === 'winter' ? '0.75 0 0 0 0 0.82 0 0 0 0 0.95' : '0.95 0 0 0 0 0.6 0 0 0 0 0.4'} 0 0 0 1.5 -0.72"/></filter>
    <linearGradient id="cloudFade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff" stop-opacity="0.2"/><stop offset="0.55" stop-color="#fff" stop-opacity="0.7"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>
    <mask id="cloudMask"><rect width="${W}" height="420" fill="url(#cloudFade)"/></mask>
    ${texture('grain', { seed: p.seed + 3, frequency: 0.85, opacity: 0.16 })}
  `;
  const body = [
    `<rect width="${W}" height="${H}" fill="url(#sky)"/>`,
    stars(r, p.stars, W, 300),
    moon(p),
    `<rect width="${W}" height="420" filter="url(#clouds)" mask="url(#cloudMask)" opacity="${season === 'winter' ? 0.5 : 0.42}"/>`,
    season === 'halloween' ? bats(r) : '',
    season === 'valentine' ? hearts(r) : '',
    `<path d="${ridge(r, { width: W, base: 330, amp: 70, step: 40, rough: 0.9, bottom: 470 })}" fill="${p.far}"/>`,
    `<path d="${ridge(r, { width: W, base: 372, amp: 40, step: 30, rough: 0.8, bottom: 470 })}" fill="${p.mid}" opacity="0.9"/>`,
    // the rock under the citadel
    `<path d="M380 470C420 420 450 398 500 388C560 376 600 372 620 372C650 372 700 378 742 388C790 398 822 420 860 470Z" fill="${p.rock}"/>`,
    citadel(r, { cx: 620, base: 392, scale: 0.78, tone: p.tone, glow: p.windows, lit: 0.55 }),
    `<rect y="330" width="${W}" height="150" fill="url(#fog)"/>`,
    balustrade(p),
    terrace(r, p),
    brazier(392, 414, p, 1),
    brazier(848, 414, p, 1),
    p.snow ? `<path d="M0 466h470v4H0zM770 466h470v4H770zM0 420h470v3H0zM770 420h470v3H770z" fill="#e8f2ff" opacity="0.8"/>` + specks(r, 260, W, H, '#f2f7ff', 1.8, 0.85) : '',
    p.petals ? specks(r, 90, W, H, '#ff8fa6', 2.2, 0.6) : '',
    season === 'classic' ? specks(r, 70, W, H * 0.7, '#ffcf80', 1.1, 0.6) : '',
    season === 'halloween' ? specks(r, 60, W, H, '#ffae5a', 1.2, 0.55) : '',
    `<rect width="${W}" height="${H}" filter="url(#grain)"/>`,
  ];
  return svg(W, H, body.join(''), defs);
}
