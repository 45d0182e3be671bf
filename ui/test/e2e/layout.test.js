import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed, shot } from '../support/browser.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
});

// Boxes in stage pixels (the window is the base size, so the stage scale is 1).
async function boxes(page, selectors) {
  return page.evaluate((list) => {
    const out = {};
    for (const selector of list) {
      const element = document.querySelector(selector);
      const box = element?.getBoundingClientRect();
      out[selector] = box && box.width + box.height > 0 ? { x: box.x, y: box.y, w: box.width, h: box.height, r: box.right, b: box.bottom } : null;
    }
    return out;
  }, selectors);
}

// [selector, edge, stage pixels]: x, y, w, h, r (right), b (bottom), cx (centre)
const EXPANDED = [
  ['#stage', 'w', 1240],
  ['header', 'y', 19], ['header', 'x', 49], ['header', 'r', 1210], ['#close', 'r', 1210],
  ['#mainMenu', 'x', 49], ['#mainMenu', 'y', 19 + 205], ['#mainMenu', 'w', 282], ['#mainMenu a', 'h', 55],
  ['.brand', 'x', 30], ['.brand', 'y', 75], ['.brand', 'w', 322],
  ['.server', 'y', 75 + 415], ['.server', 'x', 49], ['.server', 'w', 282],
  ['.networks', 'x', 49], ['.networks', 'y', 542], ['.networks', 'w', 282], ['.networks a', 'w', 42],
  ['#news', 'r', 1240 - 49], ['#news', 'y', 133], ['#news', 'w', 281], ['#story', 'h', 182], ['#brief1', 'h', 72],
  ['.art', 'x', 319], ['.art', 'y', 22], ['.floor', 'x', 319 + 76], ['.floor', 'y', 22 + 518], ['.floor', 'w', 448], ['.floor', 'h', 92],
  ['#knight', 'x', 319 - 60], ['#knight', 'w', 720], ['#knight', 'h', 624],
  ['footer', 'h', 105], ['footer', 'b', 748], ['.demo', 'b', 748 - 10], ['.demo', 'cx', 620],
];
const COMPACT = [
  ['#stage', 'w', 650],
  ['header', 'y', 46], ['header', 'x', 28], ['header', 'r', 622], ['#openMenu', 'x', 28], ['#close', 'r', 622],
  ['.brand', 'w', 303], ['.brand', 'y', 35], ['.brand', 'cx', 325],
  ['.networks', 'w', 190], ['.networks', 'b', 890 - 11], ['.networks', 'cx', 325], ['.networks a', 'w', 32],
  ['.art', 'x', 25], ['.art', 'y', 69], ['.floor', 'x', 25 + 76], ['.floor', 'y', 69 + 518], ['#knight', 'x', 25 - 60],
  ['footer', 'h', 200], ['footer', 'b', 890], ['.demo', 'x', 39], ['.demo', 'b', 890 - 20],
  ['.landscape', 'x', -294], ['.landscape', 'y', 47], ['.landscape', 'w', 1238], ['.landscape', 'h', 746],
];
const HIDDEN = { expanded: ['#openMenu'], compact: ['#lang', '#mainMenu', '.server', '#news', '.chron'] };
const SELECTORS = [...new Set([...EXPANDED, ...COMPACT].map(([selector]) => selector).concat(['.reading', '.actions', '#action'], HIDDEN.compact, HIDDEN.expanded))];

function check_geometry(b, expected, hidden) {
  for (const [selector, edge, value] of expected) {
    const box = b[selector];
    expect(box, selector).not.toBeNull();
    const measured = edge === 'cx' ? box.x + box.w / 2 : box[edge];
    expect(Math.abs(measured - value), `${selector} ${edge}: ${measured} vs ${value}`).toBeLessThanOrEqual(1);
  }
  for (const selector of hidden) expect(b[selector], selector).toBeNull();
  // the floor stands on the footer, centred; the main button stays in the window
  expect(b['.floor'].b).toBeLessThanOrEqual(b.footer.y + 1);
  expect(Math.abs(b['.floor'].x + b['.floor'].w / 2 - b['#stage'].w / 2)).toBeLessThanOrEqual(2);
  expect(b['#action'].r).toBeLessThanOrEqual(b['#stage'].w + 1);
}

describe.each([0, 1, 2])('language %i', (language) => {
  it('expanded layout', async () => {
    const page = await browser.page({ storage: { lang: String(language) } });
    await page.goto(browser.server.url);
    await revealed(page);
    const b = await boxes(page, SELECTORS);
    check_geometry(b, EXPANDED, HIDDEN.expanded);
    expect(b['.reading'].r).toBeLessThanOrEqual(b['.actions'].x + 2);
    await page.screenshot({ path: shot(`main-expanded-${language}`) });
    await page.close();
  });

  it('compact layout', async () => {
    const page = await browser.page({ width: 650, height: 890, storage: { lang: String(language), compact: '1' } });
    await page.goto(browser.server.url);
    await revealed(page);
    const b = await boxes(page, SELECTORS);
    check_geometry(b, COMPACT, HIDDEN.compact);
    expect(b['.actions'].b).toBeLessThanOrEqual(b['.networks'].y + 1);
    await page.click('#openMenu');
    const menu = await boxes(page, ['#mainMenu', 'header']);
    expect(Math.abs(menu['#mainMenu'].w - 288)).toBeLessThanOrEqual(1);
    expect(Math.abs(menu['#mainMenu'].y - (menu.header.y + 56))).toBeLessThanOrEqual(1);
    await page.keyboard.press('Escape');
    await page.screenshot({ path: shot(`main-compact-${language}`) });
    await page.close();
  });
});

it('scales the stage to the window without distorting it', async () => {
  const page = await browser.page({ width: 1216, height: 748 });
  await page.goto(browser.server.url);
  await revealed(page);
  const stage = await boxes(page, ['#stage']);
  expect(stage['#stage'].w).toBeCloseTo(1216, 0);
  expect(stage['#stage'].h).toBeCloseTo(748 * (1216 / 1240), 0);
  await page.setViewportSize({ width: 1240, height: 748 });
  await page.waitForFunction(() => Math.round(document.getElementById('stage').getBoundingClientRect().width) === 1240);
  await page.close();
  expect(browser.errors).toEqual([]);
});

// The settings' page list in the compact window, at the widths a 1080-line and a 720-line screen give
// it: every label on one line, inside its button.
describe.each([0, 1, 2])('compact settings, language %i', (language) => {
  it.each([[650, 890], [508, 696]])('%i × %i', async (width, height) => {
    const page = await browser.page({ width, height, storage: { lang: String(language), compact: '1' } });
    await page.goto(browser.server.url);
    await revealed(page);
    await page.click('#settings');
    await page.waitForFunction(() => document.getElementById('panel').open);
    const labels = await page.evaluate(() =>
      [...document.querySelectorAll('#panel.preferences #body > :is(nav, .side) button')].map((button) => {
        const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
        const lines = new Set();
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const r of range.getClientRects()) if (r.width > 0) lines.add(Math.round(r.top));
        }
        const box = button.getBoundingClientRect();
        return { text: button.textContent.trim(), lines: lines.size, fits: button.scrollWidth <= Math.ceil(box.width) + 1 };
      }),
    );
    expect(labels.length).toBeGreaterThan(3);
    for (const label of labels) {
      expect(label.lines, label.text).toBeLessThanOrEqual(1);
      expect(label.fits, label.text).toBe(true);
    }
    await page.screenshot({ path: shot(`settings-compact-${width}-${language}`) });
    await page.close();
  });
});

it('shows focus rings in the page style to keyboard users only', async () => {
  const page = await browser.page({ storage: { lang: '1' } });
  await page.goto(browser.server.url);
  await revealed(page);
  const ring = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { style: style.outlineStyle, width: style.outlineWidth, colour: style.outlineColor };
    });
  // A click opens the dialog, which focuses its first button: no ring.
  await page.click('#settings');
  await page.waitForFunction(() => document.getElementById('panel').open);
  expect((await ring()).style).toBe('none');
  // The keyboard moves on: the ring shows, in the page's gold.
  await page.keyboard.press('Tab');
  expect(await ring()).toEqual({ style: 'solid', width: '2px', colour: 'rgb(217, 184, 120)' });
  await page.close();
});
