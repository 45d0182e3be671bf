// In the compact layout the brand lies over the top of the hero area: every race, in the tall
// travelling hat, must be drawn wholly below the logo's box.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed, shot } from '../support/browser.js';
import { RACE_ORDER } from '../../src/hero/races.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
});

const LOOKS = ['Black', 'Green', 'Blood', 'Heavy', 'Light', 'Robe', 'Royal', 'Scout'];

// The first row of the hero's (software) canvas with a drawn pixel, in window pixels (the canvas box
// includes its transform), and the bottom of the brand's box.
const measure = (page) => page.evaluate(() => {
  const canvas = document.querySelector('#knight canvas');
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d');
  ctx.drawImage(canvas, 0, 0);
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  let row = -1;
  for (let i = 3; i < data.length && row < 0; i += 4) if (data[i] > 8) row = Math.floor((i - 3) / 4 / canvas.width);
  const box = canvas.getBoundingClientRect();
  return {
    top: row < 0 ? null : box.y + (row / canvas.height) * box.height,
    brand: document.querySelector('.brand').getBoundingClientRect().bottom,
    race: localStorage.getItem('kestrova.desktop.previousRace'),
  };
});

describe('compact layout', () => {
  it.each([508, 543])('draws every race with a hat below the brand at %i px wide', async (width) => {
    for (const race of RACE_ORDER) {
      const appearance = JSON.stringify({ at: Date.now(), value: { races: [race], armor: LOOKS, hats: ['8934'] } });
      const page = await browser.page({ width, height: Math.round((width * 890) / 650), storage: { compact: '1', appearance070: appearance } });
      // the software view draws into a 2D canvas that can be read back; both views share one projection
      await page.addInitScript(() => (window.__KD_SOFTWARE__ = true));
      await page.goto(browser.server.url);
      await revealed(page);
      await page.waitForFunction(() => document.getElementById('knight').dataset.engine);
      await expect.poll(async () => (await measure(page)).top, { timeout: 20_000 }).not.toBeNull();
      const m = await measure(page);
      await page.screenshot({ path: shot(`compact-brand-${width}-${race}`) });
      expect(m.race).toBe(race);
      expect(m.top, race).not.toBeNull();
      expect(m.top, `${race}: hero top ${m.top} vs brand bottom ${m.brand}`).toBeGreaterThan(m.brand);
      await page.close();
    }
    expect(browser.errors).toEqual([]);
  }, 120_000);
});
