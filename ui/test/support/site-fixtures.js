// Site content, releases and mod catalogs the tests render, each a fresh object so a test may
// change its copy. Addresses use the build's site origin.
import { site_origin } from '../../tools/site-origin.js';

export const SITE = site_origin();
export const UPLOAD_A = '/uploads/launcher/3f2a8d1e-6b7c-4e1a-9c3b-5f2a8d1e6b70.webp';
export const UPLOAD_B = '/uploads/launcher/0b9e4c1d-2a7f-4d3e-8c6b-1e5f9a2d7c40.png';
export const COVER_A = '/uploads/news/covers/2026/11/ab12cd34-ef56-4a78-9b0c-1d2e3f4a5b6c.webp';
export const COVER_B = '/uploads/news/covers/2026/10/9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a.jpg';
export const MOD_IMAGE = `/launcher/mods/images/${'a1'.repeat(32)}.png`;

export function news(count = 4) {
  const items = [
    { title: 'Siege of Giran: castle walls open on Saturday', path: '/en/news/siege-of-giran', date: '2026-11-28', cover: COVER_A, excerpt: 'The gates of Giran open at 20:00 server time.\nBring scrolls of escape and a full party.' },
    { title: 'Olympiad season 14 results', path: '/en/news/olympiad-14', date: '2026-11-21', cover: COVER_B, excerpt: 'Heroes of the month are crowned. See the rankings for every class.' },
    { title: 'Winter festival starts', path: '/en/news/winter-festival', date: '2026-11-14', cover: '', excerpt: 'Snowmen have been spotted near Dion.' },
    { title: 'Patch notes 1.14', path: '/en/news/patch-1-14', date: '2026-11-07', cover: '', excerpt: 'Balance changes for archers and summoners.' },
    { title: 'Clan hall auctions', path: '/en/news/clan-halls', date: '2026-10-31', cover: '', excerpt: 'Bids close on Friday.' },
    { title: 'Server moved to a new data centre', path: '/en/news/new-hardware', date: '2026-10-24', cover: '', excerpt: 'Lower ping for Europe.' },
  ];
  return items.slice(0, count);
}

export function site(fields = {}) {
  const { server = {}, design = {}, ...rest } = fields;
  return {
    version: 1,
    locale: 'en',
    server: { state: 'online', name: 'Kestrova x6000', players: 1204, ...server },
    design: {
      theme: 'classic',
      headline: 'Grand opening: the Kestrova season starts',
      banner: UPLOAD_A,
      destination: 'news',
      ...design,
    },
    social: { discord: 'https://discord.gg/kestrova', telegram: 't.me/kestrova' },
    news: news(),
    ...rest,
  };
}

export function release(fields = {}) {
  return {
    available: true,
    history: [
      { version: '1.1.0', notes: 'Faster checks of large game folders.\nThe tray menu shows the download progress.' },
      { version: '1.0.3', notes: 'First public build.' },
    ],
    notes: 'Faster checks of large game folders.\nThe tray menu shows the download progress.\n<b>Signed</b> packages only.',
    required: false,
    size: 14_680_064,
    version: '1.1.0',
    ...fields,
  };
}

export function mod(fields = {}) {
  return {
    bytes: 3_145_728,
    compatible: true,
    conflicts: [],
    description: 'Sharper textures for the towns of Aden.',
    id: 'hd-towns',
    image: MOD_IMAGE,
    installed: 0,
    requires: [],
    title: 'HD towns',
    version: 3,
    ...fields,
  };
}

// A plan of a fresh install: 120 missing files, the snapshot naming the first 40.
export function install_plan(fields = {}) {
  const names = Array.from({ length: 40 }, (_, i) => `system/part-${String(i).padStart(3, '0')}.u`);
  return { state: 'idle', busy: false, initial: true, missing: 120, changed: 5, names, bytes: 4_617_089_843, requiredSpace: 6_442_450_944, files: 1450, ...fields };
}
