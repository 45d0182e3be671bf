// The files that dist/ holds, exactly: the embedded asset table is built from this list, and a build
// that writes anything else (or misses one) fails. `stored` marks files that do not compress, which
// the table keeps in uncompressed blocks.
// SCRIPT is the page's script; HERO_SCRIPT the hero's code with the 3D library, which SCRIPT imports
// once the page has loaded.
export const SCRIPT = 'assets/index-DU_XC9iX.js';
export const HERO_SCRIPT = 'assets/hero-3d.js';
export const STYLE = 'assets/index-CNY_vNcj.css';

export const RACES = ['FFighter', 'MElf', 'FElf', 'MDarkElf', 'FDarkElf', 'MOrc', 'FOrc', 'MDwarf', 'FDwarf'];

export const ASSETS = [
  { key: '/index.html' },
  { key: '/' + SCRIPT },
  { key: '/' + HERO_SCRIPT },
  { key: '/' + STYLE },
  { key: '/regular.ttf' },
  { key: '/medium.ttf' },
  { key: '/serif.ttf' },
  { key: '/serif-cyrillic.woff2', stored: true },
  { key: '/logo.png', stored: true },
  { key: '/logo-winter.webp', stored: true },
  { key: '/logo-halloween.webp', stored: true },
  { key: '/logo-valentine.webp', stored: true },
  { key: '/kd.png', stored: true },
  { key: '/citadel.png' },
  { key: '/winter.webp', stored: true },
  { key: '/halloween.webp', stored: true },
  { key: '/valentine.webp', stored: true },
  { key: '/siege.webp', stored: true },
  { key: '/arena.webp', stored: true },
  { key: '/guide.webp', stored: true },
  { key: '/fallback.png' },
  { key: '/crest-winter.svg' },
  { key: '/crest-halloween.svg' },
  { key: '/crest-valentine.svg' },
  { key: '/character.glb' },
  ...RACES.map((race) => ({ key: `/${race}.glb` })),
  { key: '/THREE-LICENSE.txt' },
  { key: '/RUBIK-LICENSE.txt' },
  { key: '/GELASIO-LICENSE.txt' },
  { key: '/PT-SERIF-LICENSE.txt' },
];

export const ASSET_KEYS = ASSETS.map((a) => a.key);
