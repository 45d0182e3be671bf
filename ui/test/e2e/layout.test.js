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

const near = (value, expected, tolerance = 1) => expect(Math.abs(value - expected), `${value} vs ${expected}`).toBeLessThanOrEqual(tolerance);

const SELECTORS = ['header', '#mainMenu', '#mainMenu a', '.brand', '.server', '.networks', '.networks a', '#news', '#story', '#brief1', '.art', '.floor', '#knight', 'footer', '.reading', '.actions', '#action', '.demo', '#lang', '#openMenu', '#close', '.landscape', '#stage'];

describe.each([0, 1, 2])('language %i', (language) => {
  it('expanded layout', async () => {
    const page = await browser.page({ storage: { lang: String(language) } });
    await page.goto(browser.server.url);
    await revealed(page);
    const b = await boxes(page, SELECTORS);
    near(b['#stage'].w, 1240);
    near(b.header.y, 19);
    near(b.header.x, 49);
    near(b.header.r, 1210);
    near(b['#close'].r, 1210);
    near(b['#mainMenu'].x, 49);
    near(b['#mainMenu'].y, 19 + 205);
    near(b['#mainMenu'].w, 282);
    near(b['#mainMenu a'].h, 55);
    near(b['.brand'].x, 30);
    near(b['.brand'].y, 75);
    near(b['.brand'].w, 322);
    near(b['.server'].y, 75 + 415);
    near(b['.server'].x, 49);
    near(b['.server'].w, 282);
    near(b['.networks'].x, 49);
    near(b['.networks'].y, 542);
    near(b['.networks'].w, 282);
    near(b['.networks a'].w, 42);
    near(b['#news'].r, 1240 - 49);
    near(b['#news'].y, 133);
    near(b['#news'].w, 281);
    near(b['#story'].h, 182);
    near(b['#brief1'].h, 72);
    near(b['.art'].x, 319);
    near(b['.art'].y, 22);
    near(b['.floor'].x, 319 + 76);
    near(b['.floor'].y, 22 + 518);
    near(b['.floor'].w, 448);
    near(b['#knight'].x, 259);
    near(b['#knight'].w, 720);
    near(b.footer.h, 105);
    near(b.footer.b, 748);
    near(b['.demo'].b, 738);
    near(b['.demo'].x + b['.demo'].w / 2, 620);
    expect(b['#openMenu']).toBeNull();
    // the floor stands on the footer, centred; the reading never runs under the actions
    expect(b['.floor'].b).toBeLessThanOrEqual(b.footer.y + 1);
    near(b['.floor'].x + b['.floor'].w / 2, 620, 2);
    expect(b['.reading'].r).toBeLessThanOrEqual(b['.actions'].x + 2);
    expect(b['#action'].r).toBeLessThanOrEqual(1240 + 1);
    await page.screenshot({ path: shot(`main-expanded-${language}`) });
    await page.close();
  });

  it('compact layout', async () => {
    const page = await browser.page({ width: 650, height: 890, storage: { lang: String(language), compact: '1' } });
    await page.goto(browser.server.url);
    await revealed(page);
    const b = await boxes(page, SELECTORS);
    near(b['#stage'].w, 650);
    near(b.header.y, 46);
    near(b.header.x, 28);
    near(b.header.r, 622);
    near(b['#openMenu'].x, 28);
    near(b['#close'].r, 622);
    expect(b['#lang']).toBeNull();
    expect(b['#mainMenu']).toBeNull();
    near(b['.brand'].w, 303);
    near(b['.brand'].y, 35);
    near(b['.brand'].x + b['.brand'].w / 2, 325);
    expect(b['.server']).toBeNull();
    expect(b['#news']).toBeNull();
    near(b['.networks'].w, 190);
    near(b['.networks'].b, 890 - 11);
    near(b['.networks'].x + 95, 325);
    near(b['.networks a'].w, 32);
    near(b['.art'].x, 25);
    near(b['.art'].y, 69);
    near(b.footer.h, 200);
    near(b['.demo'].x, 39);
    near(b['.demo'].b, 870);
    near(b['.landscape'].x, -294);
    near(b['.landscape'].y, 47);
    near(b['.landscape'].w, 1238);
    expect(b['.floor'].b).toBeLessThanOrEqual(b.footer.y + 1);
    near(b['.floor'].x + b['.floor'].w / 2, 325, 2);
    expect(b['.actions'].b).toBeLessThanOrEqual(b['.networks'].y + 1);
    await page.click('#openMenu');
    const menu = await boxes(page, ['#mainMenu', 'header']);
    near(menu['#mainMenu'].w, 288);
    near(menu['#mainMenu'].y, menu.header.y + 56);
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
  near(stage['#stage'].w, 1216);
  near(stage['#stage'].h, 748 * (1216 / 1240));
  await page.setViewportSize({ width: 1240, height: 748 });
  await page.waitForFunction(() => Math.round(document.getElementById('stage').getBoundingClientRect().width) === 1240);
  await page.close();
  expect(browser.errors).toEqual([]);
});
