import { defineConfig } from 'vite';
import { SCRIPT, STYLE } from './tools/asset-list.js';
import { dist_check_plugin } from './tools/dist-check.js';

// One page, one script and one style sheet under fixed names, every other file copied from the
// generated public/ folder; the asset table embedded in the program expects exactly these.
export default defineConfig({
  base: '/',
  publicDir: 'public',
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
        chunkFileNames: SCRIPT,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          if (name.endsWith('.css')) return STYLE;
          throw new Error(`unexpected bundled asset ${name}`);
        },
        codeSplitting: false,
      },
    },
  },
});
