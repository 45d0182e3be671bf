// A still picture of an armoured figure, used while no hero model renders a picture of its own.
import { svg } from './lib.js';

export function standin_hero() {
  const defs = `
    <linearGradient id="plate" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#2a241f"/><stop offset="0.45" stop-color="#6a5a48"/><stop offset="0.55" stop-color="#8a7660"/><stop offset="1" stop-color="#1e1a16"/></linearGradient>
    <linearGradient id="trim" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f6dea6"/><stop offset="0.5" stop-color="#c49a52"/><stop offset="1" stop-color="#7a5124"/></linearGradient>
    <linearGradient id="cape" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5a1414"/><stop offset="1" stop-color="#240808"/></linearGradient>
    <radialGradient id="rim" cx="0.5" cy="0.3" r="0.6"><stop offset="0" stop-color="#ffcf80" stop-opacity="0.25"/><stop offset="1" stop-color="#ffcf80" stop-opacity="0"/></radialGradient>`;
  const body = `
    <path d="M300 170c-40 20-60 90-70 190s-20 180-10 200c40 8 240 8 280 0 10-20 0-100-10-200s-30-170-70-190z" fill="url(#cape)"/>
    <path d="M318 250h84l8 120-12 70h-76l-12-70z" fill="url(#plate)"/>
    <path d="M330 440h26l-4 116h-26zM364 440h26l4 116h-26z" fill="url(#plate)"/>
    <path d="M316 552h44v12h-48zM360 552h44l4 12h-48z" fill="#1e1a16"/>
    <path d="M318 250c-30 0-52 14-56 40 20 8 44 4 60-10zM402 250c30 0 52 14 56 40-20 8-44 4-60-10z" fill="url(#plate)" stroke="url(#trim)" stroke-width="3"/>
    <path d="M270 292l-12 118 22 4 16-108zM450 292l12 118-22 4-16-108z" fill="url(#plate)"/>
    <path d="M318 372h84M322 300h76" stroke="url(#trim)" stroke-width="4"/>
    <path d="M360 262l10 30-10 40-10-40z" fill="url(#trim)"/>
    <path d="M334 160c0-34 52-34 52 0v52c0 12-12 20-26 22-14-2-26-10-26-22z" fill="url(#plate)" stroke="url(#trim)" stroke-width="2.5"/>
    <path d="M340 196h40M360 170v58" stroke="#0c0a08" stroke-width="4"/>
    <path d="M360 126c8-8 22-10 30-4-10 2-16 10-18 20" fill="#8a2a1a"/>
    <path d="M466 240v300" stroke="url(#trim)" stroke-width="5"/><path d="M448 320h36" stroke="url(#trim)" stroke-width="6"/>
    <path d="M461 240l5-60 5 60z" fill="#d8dde4"/>`;
  return svg(720, 624, body, defs).replace('<svg ', '<svg width="720" height="624" ');
}
