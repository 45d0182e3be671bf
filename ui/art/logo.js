// The word-mark: the name in carved gold capitals between two ornamental rules, plain and in the
// three seasonal forms.
import { n, random, svg } from './lib.js';

const W = 320;
const H = 124;

const FORMS = {
  classic: { light: '#fff0c4', mid: '#e0b565', deep: '#8a5a24', rim: '#2a1708', glow: '#ffb85a' },
  winter: { light: '#ffffff', mid: '#d6e4f2', deep: '#7d93ad', rim: '#142033', glow: '#cfe6ff' },
  halloween: { light: '#ffe2b0', mid: '#f0983c', deep: '#8c3a12', rim: '#1c0a05', glow: '#ff8a2a' },
  valentine: { light: '#fff0f0', mid: '#f2a6ae', deep: '#9a3a50', rim: '#2a0c16', glow: '#ff9fb4' },
};

function rules(f) {
  const wing = (x, dir) =>
    `<path d="M${x} 96h${dir * 92}" stroke="url(#rule)" stroke-width="1.4"/><path d="M${x + dir * 96} 96l${dir * 5} -4l${dir * 5} 4l${-dir * 5} 4z" fill="${f.mid}"/>`;
  return `${wing(148, -1)}${wing(172, 1)}<path d="M160 88l8 8-8 8-8-8z" fill="${f.mid}" stroke="${f.rim}" stroke-width="1"/>`;
}

function ornament(season, f) {
  const r = random(season.length * 13);
  if (season === 'winter') {
    // snow lying on the tops of the capitals: the word again in white, masked to a wavy band
    let edge = 'M0 12H320V33';
    for (let x = 320; x >= 0; x -= 6) edge += `L${x} ${n(32.5 + Math.sin(x * 0.9) * 1.2 + r() * 1.6)}`;
    return `<mask id="snowBand"><path d="${edge}Z" fill="#fff"/></mask>
      <text x="160" y="62" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="46" letter-spacing="3" fill="#fbfdff" stroke="#fbfdff" stroke-width="2.4" mask="url(#snowBand)">KESTROVA</text>`;
  }
  if (season === 'halloween') {
    const bat = (x, y, s) =>
      `<path transform="translate(${x} ${y}) scale(${s})" d="M0 0c-6-8-14-8-22-4 6 0 9 4 10 8-4-2-8-1-10 2 6 0 10 3 14 6l8-4 8 4c4-3 8-6 14-6-2-3-6-4-10-2 1-4 4-8 10-8-8-4-16-4-22 4z" fill="#170806"/>`;
    return bat(24, 14, 0.55) + bat(300, 10, 0.45) + bat(286, 24, 0.3) + `<circle cx="160" cy="96" r="5" fill="#ff9c3a"/>`;
  }
  if (season === 'valentine') {
    const heart = (x, y, s, o) =>
      `<path transform="translate(${x} ${y}) scale(${s})" d="M0 6C-4 0-12 0-12 7c0 6 8 10 12 15 4-5 12-9 12-15 0-7-8-7-12-1z" fill="#e2566f" opacity="${o}"/>`;
    return heart(20, 10, 0.7, 0.9) + heart(302, 8, 0.6, 0.9) + heart(292, 26, 0.35, 0.7) + heart(160, 88, 0.55, 1);
  }
  return '';
}

export function logo(season = 'classic') {
  const f = FORMS[season];
  const defs = `
    <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${f.light}"/><stop offset="0.48" stop-color="${f.mid}"/>
      <stop offset="0.52" stop-color="${f.deep}"/><stop offset="1" stop-color="${f.mid}"/>
    </linearGradient>
    <linearGradient id="rule" gradientUnits="userSpaceOnUse" x1="56" y1="0" x2="148" y2="0" spreadMethod="reflect"><stop offset="0" stop-color="${f.mid}" stop-opacity="0"/><stop offset="1" stop-color="${f.mid}"/></linearGradient>
    <filter id="carve" x="-10%" y="-30%" width="120%" height="160%">
      <feGaussianBlur in="SourceAlpha" stdDeviation="3" result="blur"/>
      <feFlood flood-color="${f.glow}" flood-opacity="0.35"/><feComposite in2="blur" operator="in" result="glow"/>
      <feOffset in="SourceAlpha" dy="2" result="drop"/><feFlood flood-color="#000" flood-opacity="0.8"/><feComposite in2="drop" operator="in" result="shadow"/>
      <feMerge><feMergeNode in="glow"/><feMergeNode in="shadow"/><feMergeNode in="SourceGraphic"/></feMerge>
    </filter>`;
  const word = (text, y, size, spacing) =>
    `<text x="160" y="${y}" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="${size}" letter-spacing="${spacing}" fill="url(#gold)" stroke="${f.rim}" stroke-width="1.2" paint-order="stroke">${text}</text>`;
  const body = `<g filter="url(#carve)">
      ${word('KESTROVA', 62, 46, 3)}
      ${word('DRULK', 86, 20, 14)}
      ${rules(f)}
    </g>${ornament(season, f)}`;
  return svg(W, H, body, defs);
}

export const LOGO_SIZE = [W, H];
