// A still picture of an armoured knight, used while no hero model renders a picture of its own:
// plate armour with gold trim, a cape, a planted sword and a kite shield bearing the seal's K.
import { svg } from './lib.js';

const DEFS = `
  <linearGradient id="steel" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#1c1a19"/><stop offset="0.3" stop-color="#55504a"/>
    <stop offset="0.5" stop-color="#9c9284"/><stop offset="0.62" stop-color="#5e574f"/><stop offset="1" stop-color="#161413"/>
  </linearGradient>
  <linearGradient id="steelV" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#8e8578"/><stop offset="0.5" stop-color="#4a4540"/><stop offset="1" stop-color="#1a1817"/>
  </linearGradient>
  <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fbe3a8"/><stop offset="0.5" stop-color="#c9984c"/><stop offset="1" stop-color="#6e4a1e"/>
  </linearGradient>
  <linearGradient id="cape" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#6e1a16"/><stop offset="0.6" stop-color="#3a0c0a"/><stop offset="1" stop-color="#1c0605"/>
  </linearGradient>
  <linearGradient id="blade" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#6c7078"/><stop offset="0.5" stop-color="#e6e9ee"/><stop offset="1" stop-color="#7a7e86"/>
  </linearGradient>
  <linearGradient id="shield" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#3a1410"/><stop offset="1" stop-color="#12060a"/>
  </linearGradient>
  <filter id="soft" x="-10%" y="-10%" width="120%" height="120%"><feGaussianBlur stdDeviation="1.2"/></filter>`;

const BODY = `
  <!-- cape behind the figure, with folds -->
  <path d="M292 168c-34 28-52 120-62 220s-26 160-20 196c60 14 240 14 300 0 6-36-10-96-20-196s-28-192-62-220z" fill="url(#cape)"/>
  <path d="M262 300c-8 80-20 170-30 270M300 250c-6 100-12 200-10 330M420 250c6 100 12 200 10 330M458 300c8 80 20 170 30 270" stroke="#000" stroke-opacity="0.35" stroke-width="10" fill="none" filter="url(#soft)"/>

  <!-- legs: greaves, knee cops and sabatons -->
  <path d="M318 420h36l-4 150h-30z" fill="url(#steel)"/>
  <path d="M366 420h36l-2 150h-30z" fill="url(#steel)"/>
  <path d="M312 470c6-14 40-14 46 0l-4 22h-38z" fill="url(#steelV)" stroke="url(#gold)" stroke-width="2"/>
  <path d="M362 470c6-14 40-14 46 0l-4 22h-38z" fill="url(#steelV)" stroke="url(#gold)" stroke-width="2"/>
  <path d="M314 566h44l8 18h-60zM362 566h44l14 18h-60z" fill="#1a1716" stroke="#6a5a44" stroke-width="1.5"/>

  <!-- faulds and tassets -->
  <path d="M306 360h108l10 40-8 36h-112l-8-36z" fill="url(#steelV)"/>
  <path d="M302 392h116M304 414h112" stroke="#000" stroke-opacity="0.45" stroke-width="3"/>
  <path d="M300 400l-8 44 42 8 6-46zM420 400l8 44-42 8-6-46z" fill="url(#steel)" stroke="url(#gold)" stroke-width="1.6"/>
  <path d="M306 360h108" stroke="#c9984c" stroke-width="5"/>

  <!-- breastplate with its ridge -->
  <path d="M308 238c14-10 90-10 104 0l8 62c-4 34-18 58-60 64-42-6-56-30-60-64z" fill="url(#steel)"/>
  <path d="M360 236v126" stroke="#cfc3ae" stroke-opacity="0.55" stroke-width="2"/>
  <path d="M308 238c14-10 90-10 104 0" stroke="url(#gold)" stroke-width="4" fill="none"/>
  <path d="M346 286l14-16 14 16-14 22z" fill="url(#gold)" stroke="#3a2410" stroke-width="1"/>

  <!-- pauldrons -->
  <path d="M306 236c-34-6-62 10-70 40 4 10 10 16 20 18 18-18 38-26 56-28zM238 276c10 8 20 12 34 10" fill="url(#steelV)" stroke="url(#gold)" stroke-width="2.5"/>
  <path d="M414 236c34-6 62 10 70 40-4 10-10 16-20 18-18-18-38-26-56-28z" fill="url(#steelV)" stroke="url(#gold)" stroke-width="2.5"/>
  <path d="M244 262c16-10 34-14 52-12M476 262c-16-10-34-14-52-12" stroke="#000" stroke-opacity="0.4" stroke-width="3" fill="none"/>

  <!-- right arm resting on the planted sword (viewer's left) -->
  <path d="M248 290l-16 96 26 6 20-92z" fill="url(#steel)"/>
  <path d="M232 380l-6 34 30 6 6-34z" fill="url(#steelV)" stroke="url(#gold)" stroke-width="1.5"/>
  <path d="M226 414c0 10 6 18 16 18s16-8 16-16z" fill="#2a2420"/>
  <path d="M229 432h10l-1 146h-8z" fill="url(#blade)"/>
  <path d="M234 582l-5-10h10z" fill="#9aa0a8"/>
  <path d="M208 428h52v8h-52z" fill="url(#gold)" stroke="#3a2410" stroke-width="1"/>
  <path d="M230 398h8v30h-8z" fill="#3a2418"/>
  <circle cx="234" cy="394" r="7" fill="url(#gold)"/>

  <!-- left arm and the kite shield (viewer's right) -->
  <path d="M472 290l12 80-24 8-12-78z" fill="url(#steel)"/>
  <path d="M436 326c30-8 70-8 100 0 4 70-14 150-50 214-36-64-54-144-50-214z" fill="url(#shield)" stroke="url(#gold)" stroke-width="5"/>
  <path d="M486 338v190M446 360h80" stroke="url(#gold)" stroke-opacity="0.35" stroke-width="2"/>
  <g transform="translate(486 420) scale(0.55) translate(-86 -86)">
    <path d="M58 44h22v12l-6 4v44l6 4v12H58v-12l6-4V60l-6-4z" fill="url(#gold)" stroke="#2a1708" stroke-width="2"/>
    <path d="M74 84l34-40h20l-34 40 36 44h-20z" fill="url(#gold)" stroke="#2a1708" stroke-width="2"/>
  </g>

  <!-- gorget and great helm with visor slit and plume -->
  <path d="M330 214h60l4 26h-68z" fill="url(#steelV)" stroke="url(#gold)" stroke-width="1.5"/>
  <path d="M328 150c0-40 64-40 64 0v56c0 10-14 16-32 18-18-2-32-8-32-18z" fill="url(#steel)"/>
  <path d="M330 176h60" stroke="#0a0908" stroke-width="6"/>
  <path d="M360 122v102" stroke="#c9984c" stroke-width="3"/>
  <path d="M334 196h10M376 196h10M334 204h10M376 204h10" stroke="#0a0908" stroke-width="2"/>
  <path d="M328 150c0-40 64-40 64 0" stroke="url(#gold)" stroke-width="3" fill="none"/>
  <path d="M360 118c10-24 40-34 62-22-20 0-34 10-40 26-6-6-14-8-22-4z" fill="#8e1e16"/>
  <path d="M364 112c14-16 34-20 50-14" stroke="#c8442e" stroke-width="2" fill="none"/>`;

export function standin_hero() {
  return svg(720, 624, BODY, DEFS).replace('<svg ', '<svg width="720" height="624" ');
}
