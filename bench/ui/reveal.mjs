// From navigation start to the reveal (the page's launcher_ready call), with the fake backend on
// 127.0.0.1 and a site that answers at once: the built dist/ in Chromium, ten page loads.
//
// usage (from the repository root, after `npm run build` in ui/): node bench/ui/reveal.mjs
import { open_browser, revealed } from '../../ui/test/support/browser.js';
import { site } from '../../ui/test/support/site-fixtures.js';

const LOADS = 10;

const browser = await open_browser();
try {
  const times = [];
  for (let load = 0; load < LOADS; load++) {
    const page = await browser.page({ fake: { state: { site: site('classic') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    times.push(await page.evaluate(() => window.__KD_FAKE__.calls.find((call) => call.name === 'launcher_ready').at));
    await page.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`navigation start -> reveal: median ${median.toFixed(0)} ms, min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)} (${LOADS} loads; budget 1500 ms)`);
} finally {
  await browser.close();
}
