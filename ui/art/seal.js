// The seal mark: a dark stone disc in a gold ring, its rim notched like a coin, with the K
// monogram over a crossed blade. It is the launch-screen mark, the favicon and the program icon.
import { n, svg } from './lib.js';

const S = 172;

function notches() {
  let out = '';
  for (let i = 0; i < 48; i++) {
    const a = (i / 48) * Math.PI * 2;
    const r1 = 76;
    const r2 = i % 4 === 0 ? 70 : 73;
    out += `<path d="M${n(86 + Math.cos(a) * r1)} ${n(86 + Math.sin(a) * r1)}L${n(86 + Math.cos(a) * r2)} ${n(86 + Math.sin(a) * r2)}"/>`;
  }
  return out;
}

export function seal({ small = false } = {}) {
  const defs = `
    <radialGradient id="stone" cx="0.4" cy="0.35" r="0.75"><stop offset="0" stop-color="#3a2e26"/><stop offset="0.7" stop-color="#1a1411"/><stop offset="1" stop-color="#0c0908"/></radialGradient>
    <linearGradient id="ring" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fbe6ae"/><stop offset="0.35" stop-color="#c99a4e"/><stop offset="0.6" stop-color="#7a5124"/><stop offset="1" stop-color="#e9c67c"/></linearGradient>
    <linearGradient id="mono" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff1c8"/><stop offset="0.5" stop-color="#deb062"/><stop offset="0.52" stop-color="#9a6a2c"/><stop offset="1" stop-color="#e8c27a"/></linearGradient>
    <filter id="lift" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="2" stdDeviation="2" flood-color="#000" flood-opacity="0.8"/></filter>
    <filter id="pits" x="0" y="0" width="100%" height="100%"><feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="3" seed="5"/><feColorMatrix values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.5 -0.1"/><feComposite in2="SourceGraphic" operator="in"/></filter>`;
  const body = `
    <circle cx="86" cy="86" r="84" fill="url(#ring)"/>
    <circle cx="86" cy="86" r="78" fill="#1a120c"/>
    <circle cx="86" cy="86" r="77" fill="url(#stone)"/>
    ${small ? '' : '<circle cx="86" cy="86" r="77" fill="#000" filter="url(#pits)"/>'}
    <g stroke="#c99a4e" stroke-width="${small ? 2 : 1.2}" opacity="0.8">${small ? '' : notches()}</g>
    <circle cx="86" cy="86" r="64" fill="none" stroke="url(#ring)" stroke-width="${small ? 3 : 1.5}"/>
    <g filter="url(#lift)">
      <path d="M86 24l6 10v88l-6 14-6-14V34z" fill="url(#mono)" stroke="#2a1708" stroke-width="1.2"/>
      <path d="M66 122h40l-4 6H70z" fill="url(#mono)" stroke="#2a1708" stroke-width="1"/>
      <path d="M58 44h22v12l-6 4v44l6 4v12H58v-12l6-4V60l-6-4z" fill="url(#mono)" stroke="#2a1708" stroke-width="1.4"/>
      <path d="M74 84l34-40h20l-34 40 36 44h-20z" fill="url(#mono)" stroke="#2a1708" stroke-width="1.4"/>
    </g>
    <path d="M86 136l4 10-4 6-4-6z" fill="#deb062"/>`;
  return svg(S, S, body, defs);
}

export const SEAL_SIZE = S;
