// The interface typefaces (Rubik; Gelasio, a serif with Georgia's metrics, for headings, and PT Serif's
// Cyrillic subset for the letters Gelasio lacks) and the licence notices that travel with the page.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const RUBIK = 'node_modules/@expo-google-fonts/rubik';
const GELASIO = 'node_modules/@expo-google-fonts/gelasio';
const PT_SERIF = 'node_modules/@fontsource/pt-serif';

export const fonts_step = {
  name: 'fonts',
  sources: ['tools/fonts.js', `${RUBIK}/package.json`, `${GELASIO}/package.json`, `${PT_SERIF}/package.json`, 'node_modules/three/package.json'],
  outputs: [
    'public/regular.ttf',
    'public/medium.ttf',
    'public/serif.ttf',
    'public/serif-cyrillic.woff2',
    'public/RUBIK-LICENSE.txt',
    'public/GELASIO-LICENSE.txt',
    'public/PT-SERIF-LICENSE.txt',
    'public/THREE-LICENSE.txt',
  ],
  run(root) {
    mkdirSync(join(root, 'public'), { recursive: true });
    copyFileSync(join(root, RUBIK, '400Regular/Rubik_400Regular.ttf'), join(root, 'public/regular.ttf'));
    copyFileSync(join(root, RUBIK, '500Medium/Rubik_500Medium.ttf'), join(root, 'public/medium.ttf'));
    copyFileSync(join(root, GELASIO, '400Regular/Gelasio_400Regular.ttf'), join(root, 'public/serif.ttf'));
    copyFileSync(join(root, PT_SERIF, 'files/pt-serif-cyrillic-400-normal.woff2'), join(root, 'public/serif-cyrillic.woff2'));
    copyFileSync(join(root, RUBIK, 'LICENSE_FONT'), join(root, 'public/RUBIK-LICENSE.txt'));
    copyFileSync(join(root, GELASIO, 'LICENSE_FONT'), join(root, 'public/GELASIO-LICENSE.txt'));
    copyFileSync(join(root, PT_SERIF, 'LICENSE'), join(root, 'public/PT-SERIF-LICENSE.txt'));
    copyFileSync(join(root, 'node_modules/three/LICENSE'), join(root, 'public/THREE-LICENSE.txt'));
  },
};
