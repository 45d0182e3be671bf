// The built-in news card covers: a siege at night, the arena under torches, and a guide's map.
import { citadel, n, random, ridge, specks, stars, svg, texture } from './lib.js';

const W = 281;
const H = 182;

function siege() {
  const r = random(101);
  const defs = `
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#120a0c"/><stop offset="0.6" stop-color="#4a1c10"/><stop offset="1" stop-color="#c4501a"/></linearGradient>
    <linearGradient id="flame" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="#fff0b0"/><stop offset="0.45" stop-color="#ffa030"/><stop offset="1" stop-color="#c8301a" stop-opacity="0.3"/></linearGradient>
    <radialGradient id="fire" cx="0.5" cy="1" r="0.8"><stop offset="0" stop-color="#ffb04a" stop-opacity="0.9"/><stop offset="1" stop-color="#ff5a1a" stop-opacity="0"/></radialGradient>
    ${texture('grain', { seed: 7, opacity: 0.2 })}`;
  let arcs = '';
  for (let i = 0; i < 5; i++) {
    const x0 = 10 + r() * 60;
    const x1 = 150 + r() * 100;
    const y1 = 70 + r() * 30;
    arcs += `<path d="M${n(x0)} 160Q${n((x0 + x1) / 2)} ${n(10 + r() * 30)} ${n(x1)} ${n(y1)}" stroke="#ffcf7a" stroke-width="0.8" fill="none" stroke-dasharray="3 5" opacity="0.7"/><circle cx="${n(x1)}" cy="${n(y1)}" r="2.4" fill="#fff0b0"/>`;
  }
  const body = `<rect width="${W}" height="${H}" fill="url(#sky)"/>${stars(r, 30, W, 70)}
    <ellipse cx="190" cy="140" rx="120" ry="70" fill="url(#fire)"/>
    <path d="${ridge(r, { width: W, base: 132, amp: 16, step: 14, bottom: H })}" fill="#241210"/>
    <g transform="translate(0 0)">${citadel(r, { cx: 196, base: 140, scale: 0.28, tone: '#120908', glow: '#ff9a3a', lit: 0.8 })}</g>
    <g opacity="0.9">
      <path d="M150 92c-14 8-30 4-40 14 14-2 20 4 30 2" stroke="#2a1410" stroke-width="10" fill="none" opacity="0.5"/>
      <path d="M158 140c-4-12 4-18 2-30 6 6 8 12 12 10-2-10 6-16 4-26 10 12 16 28 10 46z" fill="url(#flame)"/>
      <path d="M184 140c-2-8 4-12 2-20 6 6 8 10 8 20z" fill="url(#flame)"/>
      <path d="M236 140c-2-10 4-14 2-24 8 8 10 16 8 24z" fill="url(#flame)"/>
    </g>
    <path d="M0 ${H}V150c30-6 60-4 90 2s60 8 90 4 70-4 101 0V${H}z" fill="#0c0706"/>
    <g fill="#0c0706" stroke="#0c0706" stroke-linecap="round">
      <path d="M22 160h54v5H22z"/><path d="M30 160l18-40 18 40" fill="none" stroke-width="4"/>
      <path d="M18 134l62-30" stroke-width="3.5"/><path d="M80 104l-6 18" stroke-width="1.5"/>
      <rect x="10" y="130" width="14" height="12" rx="2"/><circle cx="30" cy="166" r="5"/><circle cx="68" cy="166" r="5"/>
    </g>
    ${arcs}${specks(r, 40, W, H, '#ffb45a', 1.2, 0.8)}
    <rect width="${W}" height="${H}" filter="url(#grain)"/>`;
  return svg(W, H, body, defs);
}

function arena() {
  const r = random(202);
  const defs = `
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0e0a10"/><stop offset="1" stop-color="#3a2418"/></linearGradient>
    <linearGradient id="sand" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8a6238"/><stop offset="1" stop-color="#2a1a10"/></linearGradient>
    <radialGradient id="torch"><stop offset="0" stop-color="#ffd27a" stop-opacity="0.85"/><stop offset="1" stop-color="#ff8a2a" stop-opacity="0"/></radialGradient>
    ${texture('grain', { seed: 9, opacity: 0.2 })}`;
  let tiers = '';
  for (let row = 0; row < 3; row++) {
    const y = 40 + row * 26;
    for (let i = 0; i < 14; i++) {
      const x = i * 21 - 4;
      tiers += `<path d="M${x} ${y + 24}v-16a7 7 0 0 1 14 0v16z" fill="#0c0808" opacity="${n(0.9 - row * 0.15)}"/>`;
    }
    tiers += `<path d="M0 ${y + 24}h${W}v2H0z" fill="#5a3a24"/>`;
  }
  let torches = '';
  for (const x of [24, 96, 186, 258]) {
    torches += `<circle cx="${x}" cy="48" r="26" fill="url(#torch)"/><path d="M${x - 1.5} 52h3v14h-3z" fill="#1a0f0a"/><path d="M${x} 40c4 4 4 9 0 12-4-3-4-8 0-12z" fill="#ffd27a"/>`;
  }
  const body = `<rect width="${W}" height="${H}" fill="url(#sky)"/>
    <path d="M0 30h${W}v90H0z" fill="#2a1a14"/>${tiers}${torches}
    <ellipse cx="140" cy="168" rx="190" ry="56" fill="url(#sand)"/>
    <g fill="#0c0808" stroke="#0c0808" stroke-linecap="round" stroke-linejoin="round">
      <circle cx="108" cy="96" r="8"/><path d="M100 94l16-6" stroke-width="2"/>
      <path d="M98 106h20l4 30h-28z"/><path d="M100 136l-6 26M116 136l6 26" stroke-width="7" fill="none"/>
      <path d="M118 110l14-4 22-30" stroke-width="4" fill="none"/><path d="M154 76l10-14" stroke="#d8dce2" stroke-width="2"/>
      <path d="M98 110l-10 16" stroke-width="4" fill="none"/>
      <circle cx="184" cy="98" r="8"/><path d="M178 90l12 0 2 -6" stroke-width="2" fill="none"/>
      <path d="M174 108h20l2 30h-26z"/><path d="M176 138l-4 24M192 138l8 24" stroke-width="7" fill="none"/>
      <path d="M174 112l-12 10-8-20" stroke-width="4" fill="none"/><path d="M154 102l-6-18" stroke="#d8dce2" stroke-width="2"/>
      <ellipse cx="200" cy="122" rx="12" ry="15"/>
    </g>
    <path d="M148 84l6-8" stroke="#fff0c0" stroke-width="1.2" opacity="0.8"/>
    ${specks(r, 30, W, H, '#ffcf80', 1, 0.7)}
    <rect width="${W}" height="${H}" filter="url(#grain)"/>`;
  return svg(W, H, body, defs);
}

function guide() {
  const r = random(303);
  const defs = `
    <radialGradient id="lamp" cx="0.78" cy="0.3" r="0.8"><stop offset="0" stop-color="#ffcf7a" stop-opacity="0.55"/><stop offset="1" stop-color="#000" stop-opacity="0"/></radialGradient>
    <linearGradient id="parch" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#e8cf9e"/><stop offset="1" stop-color="#a8824c"/></linearGradient>
    ${texture('paper', { seed: 13, frequency: 0.6, opacity: 0.35, color: '0.35 0.2 0.05' })}
    ${texture('grain', { seed: 17, opacity: 0.18 })}`;
  let path = 'M40 120';
  for (let i = 0; i < 6; i++) path += `Q${n(60 + i * 28 + r() * 10)} ${n(60 + r() * 70)} ${n(70 + i * 28)} ${n(70 + r() * 60)}`;
  const body = `<rect width="${W}" height="${H}" fill="#140d09"/><rect width="${W}" height="${H}" fill="url(#lamp)"/>
    <g transform="rotate(-6 140 100)">
      <path d="M24 34h214c4 20 4 100 0 124H24c-5-30-5-94 0-124z" fill="url(#parch)"/>
      <path d="M24 34h214c4 20 4 100 0 124H24c-5-30-5-94 0-124z" fill="#000" filter="url(#paper)"/>
      <path d="${ridge(r, { width: 210, base: 70, amp: 12, step: 14, bottom: 80 }).replace(/^M0/, 'M28')}" fill="none"/>
      <path d="M40 60c20-10 40 6 60-2s30-16 52-4 40 8 60 0" stroke="#6a4a26" stroke-width="1.2" fill="none" opacity="0.6"/>
      <path d="${path}" stroke="#8a2a1a" stroke-width="1.6" stroke-dasharray="4 4" fill="none"/>
      <path d="M202 118l8-8m0 8l-8-8" stroke="#8a2a1a" stroke-width="2.4"/>
      <g fill="#5a3a1c" opacity="0.8"><path d="M60 96l6-10 6 10z"/><path d="M70 96l6-12 6 12z"/><path d="M150 70l5-8 5 8z"/><path d="M120 130c6-4 12-4 18 0-6 3-12 3-18 0z"/></g>
      <circle cx="216" cy="60" r="12" fill="none" stroke="#5a3a1c" stroke-width="1"/><path d="M216 46v28M202 60h28" stroke="#5a3a1c" stroke-width="0.8"/>
    </g>
    <g><path d="M236 150h18v8h-18z" fill="#2a1a10"/><path d="M240 118h10v32h-10z" fill="#e6d2a6"/><path d="M245 104c5 6 5 11 0 14-5-3-5-8 0-14z" fill="#ffd27a"/></g>
    <path d="M0 150c40 10 90 14 140 12v20H0z" fill="#0a0706" opacity="0.8"/>
    <rect width="${W}" height="${H}" filter="url(#grain)"/>`;
  return svg(W, H, body, defs);
}

export const COVERS = { siege, arena, guide };
export const COVER_SIZE = [W, H];
