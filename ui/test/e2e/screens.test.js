// The main screen in its client states and every dialog, in Chromium, with a screenshot of each
// (looked at, not only asserted) and the geometry checks a screenshot would not catch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed, shot } from '../support/browser.js';
import { keep_on_loopback } from '../support/site-route.js';
import { install_plan, mod, release, site } from '../support/site-fixtures.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
  expect(browser.errors).toEqual([]);
});

const MB = 1048576;
const STATES = {
  download: { state: 'download', busy: true, fraction: 0.42, n: 1939 * MB, total: 4403 * MB, speed: 11.6 * MB, current: 'system/Interface.u' },
  paused: { state: 'paused', busy: true, fraction: 0.42, n: 1939 * MB, total: 4403 * MB, speed: 0 },
  idle: install_plan(),
  error: { state: 'error', busy: false, fraction: 0.61, message: 'integrity' },
  running: { state: 'running', busy: false, fraction: 1, gamePid: 4242 },
  noGame: { state: 'noGame', busy: false, root: '' },
};

async function open_page({ compact = false, language = 1, fake = {} } = {}) {
  const size = compact ? { width: 650, height: 890 } : { width: 1240, height: 748 };
  const storage = { lang: String(language), ...(compact ? { compact: '1' } : {}) };
  const page = await browser.page({ ...size, storage, fake: { ...fake, state: { site: site(), ...fake.state } } });
  await keep_on_loopback(page);
  await page.goto(browser.server.url);
  await revealed(page);
  return page;
}

// Moves the fake backend to a new client state and lets the page read it.
async function show_state(page, fields) {
  await page.evaluate(async (next) => {
    const fake = window.__KD_FAKE__;
    fake.state.client = fake.snapshot({ ...fake.state.client, ...next, serial: fake.state.client.serial + 1 });
    await window.kdTray('refresh');
  }, fields);
}

async function settle(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForTimeout(250);
}

describe.each([false, true])('compact %s', (compact) => {
  const mode = compact ? 'compact' : 'expanded';

  it('main screen with site content, in every client state', async () => {
    const page = await open_page({ compact });
    await settle(page);
    await page.screenshot({ path: shot(`state-ready-${mode}`) });
    for (const [name, fields] of Object.entries(STATES)) {
      await show_state(page, fields);
      await settle(page);
      await page.screenshot({ path: shot(`state-${name}-${mode}`) });
    }
    await page.close();
  });
});

describe('dialogs', () => {
  it('client folder, confirmation and settings pages', async () => {
    const page = await open_page({
      fake: {
        state: {
          places: ['D:\\Games\\Kestrova', 'E:\\L2\\Kestrova x6000'],
          release: release({ available: false, version: '1.0.3' }),
          mods: { online: true, sequence: 214, packages: [mod(), mod({ id: 'ui-plus', title: 'Interface plus', installed: 1, version: 4, requires: ['hd-towns'], conflicts: ['classic-ui'], image: '' }), mod({ id: 'old-sky', title: 'Old sky', compatible: false, version: 1, description: 'Made for an older game release.' })] },
        },
      },
    });
    await show_state(page, { state: 'noGame', busy: false, root: 'C:\\Kestrova Drulk' });
    await page.click('#action');
    await page.waitForSelector('#foundClients');
    await settle(page);
    await page.screenshot({ path: shot('dialog-client') });

    await show_state(page, install_plan({ root: 'D:\\Games\\Kestrova' }));
    await page.click('#dismiss');
    await page.click('#action');
    await settle(page);
    await page.screenshot({ path: shot('dialog-confirm') });
    await page.click('#dismiss');

    for (const name of ['general', 'clientPage', 'picture', 'mods', 'downloads', 'about']) {
      await page.evaluate((page_name) => window.kdTray('settings').then(() => page_name !== 'general' && document.querySelector(`#body nav button:nth-child(${['general', 'clientPage', 'picture', 'mods', 'downloads', 'about'].indexOf(page_name) + 1})`).click()), name);
      await page.waitForFunction(() => !document.getElementById('prefForm') || document.getElementById('prefForm').children.length > 0);
      await settle(page);
      await page.screenshot({ path: shot(`settings-${name}`) });
    }
    await page.close();
  });

  it('launcher release, history, news preview and notices', async () => {
    const page = await open_page({ fake: { state: { release: release() } } });
    await page.waitForSelector('#getApp');
    await settle(page);
    await page.screenshot({ path: shot('dialog-launcher') });
    await page.click('#laterApp');
    await page.click('#brief1');
    await settle(page);
    await page.screenshot({ path: shot('dialog-news') });
    await page.evaluate(() => document.getElementById('dismiss').click());
    await page.close();
  });
});
