// The season crests hung at the top centre of the stage: a 372 x 68 ornament per season.
import { n, svg } from './lib.js';

const W = 372;
const H = 68;

function garland(color, leaf) {
  let out = `<path d="M4 6Q186 62 368 6" stroke="${color}" stroke-width="2" fill="none" opacity="0.8"/>`;
  for (let i = 1; i < 18; i++) {
    const t = i / 18;
    const x = 4 + t * 364;
    const y = (1 - t) * (1 - t) * 6 + 2 * (1 - t) * t * 62 + t * t * 6;
    out += leaf(n(x), n(y), i);
  }
  return out;
}

const CRESTS = {
  winter: () =>
    garland('#bcd2ea', (x, y, i) =>
      i % 3 === 0
        ? `<g transform="translate(${x} ${y + 8})" stroke="#eef6ff" stroke-width="1.3" stroke-linecap="round"><path d="M0-7v14M-6-3.5l12 7M-6 3.5l12-7"/></g>`
        : `<path d="M${x} ${y}l-2 ${6 + (i % 2) * 5}l2 2 2-2z" fill="#dcebff" opacity="0.85"/>`,
    ) + `<g transform="translate(186 40)" stroke="#f4f9ff" stroke-width="1.6" stroke-linecap="round" fill="none"><path d="M0-16v32M-14-8l28 16M-14 8l28-16M-4-12l4 4 4-4M-4 12l4-4 4 4"/></g>`,
  halloween: () =>
    garland('#6a3a1c', (x, y, i) =>
      i % 4 === 0
        ? `<g transform="translate(${x} ${y + 9})"><ellipse rx="7" ry="6" fill="#e8782a"/><path d="M-3-1l1.5-1.5L0-1zM1-1l1.5-1.5L4-1zM-3 2q3 2 6 0" stroke="#2a0e04" stroke-width="1" fill="#ffd27a"/><path d="M0-6v-3" stroke="#3a5a1a" stroke-width="1.5"/></g>`
        : `<path d="M${x} ${y}l-3 6h6z" fill="#2a140c"/>`,
    ) + `<path transform="translate(186 38)" d="M0 0c-8-10-18-10-28-5 8 0 11 5 12 10-5-3-10-1-12 3 8 0 12 4 18 8l10-5 10 5c6-4 10-8 18-8-2-4-7-6-12-3 1-5 4-10 12-10-10-5-20-5-28 5z" fill="#140806"/>`,
  valentine: () =>
    garland('#c2707e', (x, y, i) =>
      i % 3 === 0
        ? `<path transform="translate(${x} ${y + 4})" d="M0 6C-4 0-10 0-10 6c0 5 6 8 10 12 4-4 10-7 10-12 0-6-6-6-10 0z" fill="#e2566f"/>`
        : `<circle cx="${x}" cy="${y + 3}" r="2.2" fill="#ffd0d8"/>`,
    ) + `<path transform="translate(186 30) scale(1.6)" d="M0 6C-4 0-10 0-10 6c0 5 6 8 10 12 4-4 10-7 10-12 0-6-6-6-10 0z" fill="#e2566f" stroke="#ffd0d8" stroke-width="0.8"/>`,
};

export function crest(season) {
  return svg(W, H, CRESTS[season]()).replace('<svg ', `<svg width="${W}" height="${H}" `);
}
