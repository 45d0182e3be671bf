// How fast a new client state reaches the screen while the launcher is busy, and what an idle main
// screen calls: the built dist/ in Chromium with the fake backend on 127.0.0.1.
//
// Latency: at a random moment the fake backend's state changes (as the backend's would when a
// stage reports); the time until the frame that shows it is measured 60 times. The budget is one
// poll (120 ms) plus one frame, the frame being measured in the same page as the peer figure.
// Idle: the commands the revealed main screen sends in 20 s with the client ready.
//
// usage (from the repository root, after `npm run build` in ui/): node bench/ui/state-latency.mjs
import { open_browser, revealed } from '../../ui/test/support/browser.js';
import { keep_on_loopback } from '../../ui/test/support/site-route.js';
import { site } from '../../ui/test/support/site-fixtures.js';

const TRIALS = 60;
const IDLE_MS = 20000;

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const browser = await open_browser();
try {
  const busy = { state: 'download', busy: true, fraction: 0.1, n: 1, total: 1000, speed: 1048576, serial: 1 };
  const page = await browser.page({ fake: { state: { site: site(), client: busy } } });
  await keep_on_loopback(page);
  await page.goto(browser.server.url);
  await revealed(page);

  const frame = await page.evaluate(
    () =>
      new Promise((done) => {
        const times = [];
        const step = (time) => {
          times.push(time);
          if (times.length < 61) requestAnimationFrame(step);
          else done((times.at(-1) - times[0]) / 60);
        };
        requestAnimationFrame(step);
      }),
  );

  const latencies = [];
  for (let trial = 0; trial < TRIALS; trial++) {
    latencies.push(
      await page.evaluate(
        (wait) =>
          new Promise((done) => {
            setTimeout(() => {
              const fake = window.__KD_FAKE__;
              const size = document.getElementById('size');
              const observer = new MutationObserver(() => {
                observer.disconnect();
                // the change is on screen with the next frame
                requestAnimationFrame(() => done(performance.now() - changed));
              });
              observer.observe(size, { childList: true, characterData: true, subtree: true });
              const changed = performance.now();
              fake.state.client = fake.snapshot({ ...fake.state.client, n: fake.state.client.n + 1, serial: fake.state.client.serial + 1 });
            }, wait);
          }),
        Math.random() * 240,
      ),
    );
  }
  latencies.sort((a, b) => a - b);
  const budget = 120 + frame;
  const mean = latencies.reduce((sum, value) => sum + value, 0) / latencies.length;
  console.log(`frame interval (peer): ${frame.toFixed(1)} ms; budget one poll + one frame: ${budget.toFixed(1)} ms`);
  console.log(`state change to screen, ${TRIALS} trials: mean ${mean.toFixed(1)} ms, p50 ${quantile(latencies, 0.5).toFixed(1)} ms, p95 ${quantile(latencies, 0.95).toFixed(1)} ms, max ${latencies.at(-1).toFixed(1)} ms`);
  console.log(`within budget: ${latencies.filter((value) => value <= budget).length}/${TRIALS}`);

  await page.evaluate(() => {
    const fake = window.__KD_FAKE__;
    fake.state.client = fake.snapshot({ state: 'ready', busy: false, serial: fake.state.client.serial + 1 });
  });
  await page.waitForFunction(() => document.getElementById('app').dataset.state === 'ready');
  const before = await page.evaluate(() => window.__KD_FAKE__.calls.length);
  await page.waitForTimeout(IDLE_MS);
  const idle = await page.evaluate((from) => window.__KD_FAKE__.calls.slice(from).map((call) => call.name), before);
  console.log(`idle main screen, ${IDLE_MS / 1000} s: ${idle.length} command calls${idle.length ? ` (${idle.join(', ')})` : ''}`);
  await page.close();
} finally {
  await browser.close();
}
