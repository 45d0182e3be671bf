// The interface typefaces (Rubik; Gelasio, a serif with Georgia's metrics, for headings) and the
// licence notices that travel with the page.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const RUBIK = 'node_modules/@expo-google-fonts/rubik';
const GELASIO = 'node_modules/@expo-google-fonts/gelasio';

export const fonts_step = {
  name: 'fonts',
  sources: ['tools/fonts.js', `${RUBIK}/package.json`, `${GELASIO}/package.json`, 'node_modules/three/package.json'],
  outputs: [
    'public/regular.ttf',
    'public/medium.ttf',
    'public/serif.ttf',
    'public/RUBIK-LICENSE.txt',
    'public/GELASIO-LICENSE.txt',
    'public/THREE-LICENSE.txt',
  ],
  run(root) {
    mkdirSync(join(root, 'public'), { recursive: true });
    copyFileSync(join(root, RUBIK, '400Regular/Rubik_400Regular.ttf'), join(root, 'public/regular.ttf'));
    copyFileSync(join(root, RUBIK, '500Medium/Rubik_500Medium.ttf'), join(root, 'public/medium.ttf'));
    copyFileSync(join(root, GELASIO, '400Regular/Gelasio_400Regular.ttf'), join(root, 'public/serif.ttf'));
    copyFileSync(join(root, RUBIK, 'LICENSE_FONT'), join(root, 'public/RUBIK-LICENSE.txt'));
    copyFileSync(join(root, GELASIO, 'LICENSE_FONT'), join(root, 'public/GELASIO-LICENSE.txt'));
    copyFileSync(join(root, 'node_modules/three/LICENSE'), join(root, 'public/THREE-LICENSE.txt'));
  },
};
