// The page must not grow while it is used: after a first walk through the player's flows (which
// builds what is built once), further walks leave as many DOM nodes and event listeners behind as
// the first, counted by the browser itself after a full garbage collection.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed } from '../support/browser.js';
import { keep_on_loopback } from '../support/site-route.js';
import { install_plan, mod, site } from '../support/site-fixtures.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
  expect(browser.errors, browser.errors.join('\n')).toEqual([]);
});

const SETTINGS_PAGES = ['clientOptions', 'pref-picture', 'pref-mods', 'pref-downloads', 'pref-about', 'pref-general'];
const INSTALL_AND_REPAIR = [
  install_plan(),
  { state: 'connect', busy: true },
  { state: 'download', busy: true, fraction: 0.4, n: 100, total: 200, speed: 1048576 },
  { state: 'verify', busy: true, fraction: 0.8, n: 1160, total: 1450 },
  { state: 'apply', busy: true, fraction: 0.9, n: 1305, total: 1450 },
  { state: 'installed', busy: false, fraction: 1 },
  { state: 'checking', busy: true, fraction: 0.3, n: 400, total: 1450 },
  { state: 'ready', busy: false, fraction: 1 },
];

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
const dialog_open = (page) => page.evaluate(() => document.getElementById('panel').open);
const form_ready = (page) =>
  page.waitForFunction(() => !document.getElementById('prefForm') || document.getElementById('prefForm').textContent !== 'Please wait');

async function show_state(page, fields) {
  await page.evaluate(async (next) => {
    const fake = window.__KD_FAKE__;
    fake.state.client = fake.snapshot({ ...fake.state.client, ...next, serial: fake.state.client.serial + 1 });
    await window.kdTray('refresh');
  }, fields);
  await frames(page);
}

async function close_dialog(page, opened_by) {
  expect(await dialog_open(page), opened_by).toBe(true);
  await page.click('#dismiss');
}

async function walk(page) {
  await page.click('#settings');
  await form_ready(page);
  for (const id of SETTINGS_PAGES) {
    await page.click(`#${id}`);
    await form_ready(page);
  }
  await close_dialog(page, 'settings');
  await page.click('#brief1');
  await close_dialog(page, 'news');
  await page.click('.demo');
  await page.waitForFunction(() => document.getElementById('panel').open);
  await close_dialog(page, 'launcher');
  // hiding and showing the window again refreshes the site
  for (let i = 0; i < 2; i++) {
    const before = await page.evaluate(() => window.__KD_FAKE__.count('website'));
    await page.evaluate(() => window.kdTray('hide').then(() => window.kdTray('open')));
    await page.waitForFunction((n) => window.__KD_FAKE__.count('website') > n && document.querySelector('#headline').textContent !== '', before);
  }
  for (const language of [2, 1, 0]) {
    await page.click('#lang');
    await page.click(`#body button.option >> nth=${language}`);
  }
  await page.click('#mode');
  await page.click('#mode');
  for (const fields of INSTALL_AND_REPAIR) await show_state(page, fields);
  await frames(page);
}

// Nodes and listeners the page keeps; the fake backend's own log of calls is emptied first.
async function kept(page, cdp) {
  await page.evaluate(() => (window.__KD_FAKE__.calls.length = 0));
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
  const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  return { nodes, listeners: jsEventListeners };
}

describe('memory', () => {
  it('dialogs, site refreshes, language and layout switches, installs and repairs leave nothing behind', async () => {
    const fake = { state: { site: site(), mods: { packages: [mod(), mod({ id: 'night-sky', title: 'Night sky', installed: 3 })] } } };
    const page = await browser.page({ storage: { lang: '0' }, fake });
    await keep_on_loopback(page);
    await page.goto(browser.server.url);
    await revealed(page);
    const cdp = await page.context().newCDPSession(page);
    await walk(page);
    const first = await kept(page, cdp);
    for (let i = 0; i < 2; i++) await walk(page);
    expect(await kept(page, cdp)).toEqual(first);
    await page.close();
  }, 120000);
});
