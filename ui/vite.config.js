import { defineConfig } from 'vite';
import { HERO_SCRIPT, SCRIPT, STYLE } from './tools/asset-list.js';
import { dist_check_plugin } from './tools/dist-check.js';
import { site_origin } from './tools/site-origin.js';

// One page, its script, the hero's script that it imports later and one style sheet under fixed
// names, every other file copied from the generated public/ folder; the asset table embedded in the
// program expects exactly these.
export default defineConfig({
  base: '/',
  publicDir: 'public',
  define: { __KD_SITE__: JSON.stringify(site_origin()) },
  plugins: [dist_check_plugin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        entryFileNames: SCRIPT,
        // the one chunk is the hero's (named after its folder); any other would fail the dist check
        chunkFileNames: (chunk) => (chunk.name === 'hero' ? HERO_SCRIPT : 'assets/[name].js'),
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          if (name.endsWith('.css')) return STYLE;
          throw new Error(`unexpected bundled asset ${name}`);
        },
      },
    },
  },
});
