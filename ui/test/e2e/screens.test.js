// The main screen in every client state and every dialog, in Chromium, with a screenshot of each
// (looked at, not only asserted) and the geometry checks a screenshot would not catch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed, shot } from '../support/browser.js';
import { keep_on_loopback } from '../support/site-route.js';
import { UPLOAD_B, install_plan, mod, release, site } from '../support/site-fixtures.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
  expect(browser.errors, browser.errors.join('\n')).toEqual([]);
});

const MB = 1048576;
const STATES = {
  connect: { state: 'connect', busy: true, fraction: 0 },
  checking: { state: 'checking', busy: true, fraction: 0.37, n: 530, total: 1450 },
  download: { state: 'download', busy: true, fraction: 0.42, n: 1939 * MB, total: 4403 * MB, speed: 11.6 * MB, current: 'system/Interface.u' },
  paused: { state: 'paused', busy: true, fraction: 0.42, n: 1939 * MB, total: 4403 * MB, speed: 0 },
  verify: { state: 'verify', busy: true, fraction: 0.8, n: 1160, total: 1450 },
  apply: { state: 'apply', busy: true, fraction: 0.9, n: 1305, total: 1450 },
  idle: install_plan(),
  installed: { state: 'installed', busy: false, fraction: 1 },
  ready: { state: 'ready', busy: false, fraction: 1 },
  launch: { state: 'launch', busy: true },
  running: { state: 'running', busy: false, fraction: 1, gamePid: 4242 },
  noGame: { state: 'noGame', busy: false, root: '' },
  gameError: { state: 'gameError', busy: false, message: 'gameMismatch' },
  error: { state: 'error', busy: false, fraction: 0.61, message: 'integrity' },
};

async function open_page({ compact = false, language = 1, width, height, fake = {}, broken } = {}) {
  const size = compact ? { width: width ?? 650, height: height ?? 890 } : { width: width ?? 1240, height: height ?? 748 };
  const storage = { lang: String(language), ...(compact ? { compact: '1' } : {}) };
  const page = await browser.page({ ...size, storage, fake: { ...fake, state: { site: site(), ...fake.state } } });
  await keep_on_loopback(page, { broken });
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
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
  await page.waitForTimeout(200);
}

const box = (page, selector) =>
  page.evaluate((s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height, r: r.right, b: r.bottom };
  }, selector);

async function open_settings(page, button = null) {
  await page.click('#settings');
  if (button) await page.click(button);
  await page.waitForFunction(() => !document.getElementById('prefForm') || document.getElementById('prefForm').textContent !== 'Please wait');
  await settle(page);
}

describe.each([false, true])('compact %s', (compact) => {
  const mode = compact ? 'compact' : 'expanded';
  const width = compact ? 650 : 1240;

  it('every client state fits the footer', async () => {
    const page = await open_page({ compact });
    for (const [name, fields] of Object.entries(STATES)) {
      await show_state(page, fields);
      await settle(page);
      const [reading, actions, main, status] = await Promise.all(['.reading', '.actions', '#action', '#status'].map((s) => box(page, s)));
      expect(await page.textContent('#status'), name).not.toBe('');
      expect(reading.x, name).toBeGreaterThanOrEqual(0);
      expect(main.r, name).toBeLessThanOrEqual(width + 1);
      if (!compact) expect(status.r, name).toBeLessThanOrEqual(actions.x + 2);
      expect(await page.evaluate(() => document.getElementById('status').scrollWidth <= document.getElementById('status').clientWidth + 1), name).toBe(true);
      await page.screenshot({ path: shot(`state-${name}-${mode}`) });
    }
    await page.close();
  });

  it('a long maintenance message keeps the notice on one line with an ellipsis', async () => {
    const message = 'The server is being moved to new hardware, '.repeat(10).slice(0, 419) + '.';
    const page = await open_page({ compact, fake: { state: { site: site({ server: { state: 'maintenance', message }, news: [] }) } } });
    await settle(page);
    const notice = await box(page, '#maintenance');
    const style = await page.evaluate(() => {
      const element = document.getElementById('maintenance');
      const computed = getComputedStyle(element);
      return { overflow: computed.textOverflow, clipped: element.scrollWidth > element.clientWidth, line: parseFloat(computed.lineHeight) || 20 };
    });
    expect(style).toEqual(expect.objectContaining({ overflow: 'ellipsis', clipped: true }));
    expect(notice.x).toBeGreaterThanOrEqual(0);
    expect(notice.r).toBeLessThanOrEqual(width + 1);
    expect(notice.h).toBeLessThanOrEqual(36);
    const [footer, reading, floor] = await Promise.all(['footer', '.reading', '.floor'].map((s) => box(page, s)));
    if (compact) {
      expect(notice.y).toBeGreaterThanOrEqual(floor.b - 1);
      expect(notice.b).toBeLessThanOrEqual(reading.y + 1);
    } else {
      expect(notice.b).toBeLessThanOrEqual(footer.y + 1);
      expect(notice.y).toBeGreaterThanOrEqual((await box(page, '.networks')).b);
    }
    expect(await page.isDisabled('#action')).toBe(true);
    await page.screenshot({ path: shot(`maintenance-${mode}`) });
    await page.click('#maintenance');
    expect(await page.textContent('#body p')).toBe(message);
    await settle(page);
    await page.screenshot({ path: shot(`dialog-maintenance-${mode}`) });
    await page.close();
  });

  it('the settings layout and its pages', async () => {
    const page = await open_page({ compact, fake: { state: { client: { root: 'D:\\Games\\Kestrova', serial: 1, state: 'ready' } } } });
    await open_settings(page);
    const dialog = await box(page, '#panel');
    const side = await box(page, '#body > nav');
    expect(Math.round(dialog.w)).toBe(compact ? Math.round(650 * 0.96) : 814);
    expect(Math.round(dialog.h)).toBe(compact ? 590 : 590);
    expect(Math.round(side.w)).toBe(compact ? 158 : 205);
    await page.screenshot({ path: shot(`settings-general-${mode}`) });
    if (!compact) {
      for (const [id, name] of [['#clientOptions', 'clientPage'], ['#pref-picture', 'picture'], ['#pref-downloads', 'downloads'], ['#pref-about', 'about']]) {
        await page.click(id);
        await page.waitForFunction(() => !document.getElementById('prefForm') || document.getElementById('prefForm').textContent !== 'Please wait');
        await settle(page);
        // the page scrolls by itself inside the dialog, which never grows
        expect(Math.round((await box(page, '#panel')).h)).toBe(590);
        await page.screenshot({ path: shot(`settings-${name}`) });
      }
    }
    await page.close();
  });
});

describe('dialogs', () => {
  it('client folder and the plan to confirm', async () => {
    const page = await open_page({ fake: { state: { places: ['D:\\Games\\Kestrova', 'E:\\L2\\Kestrova x6000'] } } });
    await show_state(page, { state: 'noGame', busy: false, root: 'C:\\Kestrova Drulk' });
    await page.click('#action');
    await page.waitForSelector('#foundClients');
    await settle(page);
    await page.screenshot({ path: shot('dialog-client') });
    await page.click('#dismiss');

    await show_state(page, install_plan({ root: 'D:\\Games\\Kestrova' }));
    await page.click('#action');
    await settle(page);
    const plan = await box(page, '#plan');
    expect(plan.h).toBeLessThanOrEqual(185);
    expect(await page.evaluate(() => document.getElementById('plan').scrollHeight > 185)).toBe(true);
    await page.screenshot({ path: shot('dialog-confirm') });
    await page.close();
  });

  it('mods, and a game language the profile does not name', async () => {
    const packages = [
      mod(),
      mod({ id: 'ui-plus', title: 'Interface plus', installed: 1, version: 4, requires: ['hd-towns'], conflicts: ['classic-ui'], image: '', description: 'A larger chat window and item tooltips.' }),
      mod({ id: 'old-sky', title: 'Old sky', compatible: false, version: 1, description: 'Made for an older game release.', image: '' }),
    ];
    const page = await open_page({ fake: { state: { mods: { online: true, sequence: 214, packages }, gameOptions: { error: null, fields: null, lang: null } } } });
    await open_settings(page, '#pref-mods');
    expect(await page.evaluate(() => document.querySelector('.modItem img')?.naturalWidth > 0)).toBe(true);
    await page.screenshot({ path: shot('settings-mods') });
    await page.evaluate(() => {
      window.__KD_FAKE__.state.mods = { online: true, sequence: 214, packages: [] };
      document.getElementById('refreshMods').click();
    });
    await page.waitForSelector('.emptyMods');
    await settle(page);
    await page.screenshot({ path: shot('settings-mods-empty') });
    await page.click('#clientOptions');
    await page.waitForSelector('#gameLang');
    expect(await page.evaluate(() => document.getElementById('gameLang').selectedIndex)).toBe(-1);
    await page.close();
  });

  it('launcher release: offer, apply progress, failure, history', async () => {
    const page = await open_page({ fake: { state: { release: release(), progress: 64 }, hold: ['launcher_apply'] } });
    await page.waitForSelector('#getApp');
    await settle(page);
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('appVersion')).whiteSpace)).toBe('pre-wrap');
    await page.screenshot({ path: shot('dialog-launcher') });
    await page.click('#getApp');
    await page.waitForFunction(() => document.getElementById('releaseState').textContent.endsWith('64%'));
    await page.keyboard.press('Escape');
    await page.mouse.click(20, 20);
    expect(await page.evaluate(() => document.getElementById('panel').open)).toBe(true);
    await page.screenshot({ path: shot('dialog-launcher-applying') });
    await page.evaluate(() => {
      window.__KD_FAKE__.fail.launcher_apply = 'restore';
      window.__KD_FAKE__.release('launcher_apply');
    });
    await page.waitForFunction(() => document.getElementById('getApp').textContent === 'Retry');
    await settle(page);
    await page.screenshot({ path: shot('dialog-launcher-failed') });
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => document.getElementById('panel').open)).toBe(false);
    await open_settings(page, '#pref-about');
    await page.click('#history');
    await page.waitForSelector('#historyList');
    await settle(page);
    await page.screenshot({ path: shot('dialog-history') });
    await page.close();
  });

  it('news preview, announcement, language', async () => {
    const page = await open_page({ fake: { state: { site: site({ design: { notice: 'Double drop weekend: Friday 18:00 to Monday 06:00' } }) } } });
    await page.waitForFunction(() => document.getElementById('story').style.getPropertyValue('--cover') !== '');
    await page.click('#brief1');
    await settle(page);
    await page.screenshot({ path: shot('dialog-news') });
    await page.keyboard.press('Escape');
    await page.click('#maintenance');
    await settle(page);
    await page.screenshot({ path: shot('dialog-announcement') });
    await page.keyboard.press('Escape');
    await page.click('#lang');
    await settle(page);
    await page.screenshot({ path: shot('dialog-language') });
    await page.close();
  });
});

describe('site view in the browser', () => {
  it('loads scene and covers from the site, a failing network icon shows its initial', async () => {
    const items = Array.from({ length: 6 }, (_, i) => ({ name: ['raid', 'Wiki', 'Shop', 'Votes', 'Stream', 'Market'][i], url: `https://net${i}.example.org/k`, icon: UPLOAD_B }));
    const content = site({ design: { scene: UPLOAD_B, networks: { items, hide: [] }, menu: [...['account', 'home', 'register', 'news', 'statistics', 'about', 'support', 'forum'].map((kind) => ({ kind })), { kind: 'custom', label: 'Shop', url: 'https://shop.example.org/' }] } });
    const page = await open_page({ broken: [UPLOAD_B], fake: { state: { site: content } } });
    await page.waitForFunction(() => document.querySelector('.networks a.custom:not([hidden])')?.textContent === 'R');
    await page.waitForFunction(() => document.getElementById('story').style.getPropertyValue('--cover') !== '');
    expect(await page.evaluate(() => document.getElementById('app').dataset.scene)).toBeUndefined();
    const [menu, server] = await Promise.all([box(page, '#mainMenu'), box(page, '.server')]);
    expect(await page.evaluate(() => document.querySelectorAll('#mainMenu a').length)).toBe(9);
    expect(menu.b).toBeLessThanOrEqual(server.y);
    // a full page of links and both arrows fit the row
    const row = await box(page, '.networks');
    const last = await page.evaluate(() => Math.max(...[...document.querySelectorAll('.networks > :not([hidden])')].map((e) => e.getBoundingClientRect().right)));
    expect(last).toBeLessThanOrEqual(row.r + 0.5);
    await settle(page);
    await page.screenshot({ path: shot('site-menu-networks') });
    await page.close();
    // the one picture this test breaks on purpose
    const expected = browser.errors.filter((error) => error.includes('ERR_ADDRESS_UNREACHABLE'));
    expect(expected).toHaveLength(1);
    browser.errors.splice(browser.errors.indexOf(expected[0]), 1);
  });

  it('dialogs take the season colours', async () => {
    const page = await open_page({ fake: { state: { site: site({ design: { theme: 'winter' } }), release: release() } } });
    await page.waitForSelector('#getApp');
    await settle(page);
    await page.screenshot({ path: shot('dialog-launcher-winter') });
    await page.keyboard.press('Escape');
    await open_settings(page, '#pref-picture');
    await page.screenshot({ path: shot('settings-picture-winter') });
    await page.close();
  });
});
