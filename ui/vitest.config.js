import { defineConfig } from 'vitest/config';
import { site_origin } from './tools/site-origin.js';

// Three suites: unit (node), dom (a DOM without a browser) and e2e (Chromium over the built dist/).
export default defineConfig({
  define: { __KD_SITE__: JSON.stringify(site_origin()) },
  test: {
    projects: [
      { extends: true, test: { name: 'unit', environment: 'node', include: ['test/unit/**/*.test.js'] } },
      {
        extends: true,
        test: {
          name: 'dom',
          environment: 'happy-dom',
          include: ['test/dom/**/*.test.js'],
          setupFiles: ['test/support/dom-setup.js'],
        },
      },
      {
        extends: true,
        test: {
          name: 'e2e',
          environment: 'node',
          include: ['test/e2e/**/*.test.js'],
          testTimeout: 60000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
    ],
  },
});
