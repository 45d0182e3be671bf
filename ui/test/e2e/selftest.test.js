// The page's self-test against the fake backend: the hero probe with the fixed test outfit, the
// whole check sequence, one report through finish_test; a failing step's report; and the page
// watchdog's stall report.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { install_fake_backend } from '../support/fake-backend.js';
import { serve_dist } from '../support/server.js';
import { DIST, shot } from '../support/browser.js';
import { open_hero_browser } from '../support/hero-page.js';
import { keep_on_loopback } from '../support/site-route.js';
import { site } from '../support/site-fixtures.js';
import { RESULT_KEYS } from '../../src/selftest/index.js';

const WATCHDOG = readFileSync(new URL('../../src/selftest/watchdog.js', import.meta.url), 'utf8');
const SCANNED = { state: 'idle', busy: false, initial: true, pending: true, files: 214, missing: 214, changed: 0, bytes: 5368709120, requiredSpace: 6442450944 };

let server, browser, hero;
beforeAll(async () => {
  hero = await open_hero_browser(() => serve_dist(DIST));
  ({ server, browser } = hero);
});
afterAll(async () => {
  await hero?.close();
});

async function self_test({ race = 'FOrc', fps = 15, software = false, clock = false, online = false, fail = {}, extra = {}, style = '', broken = [] } = {}) {
  const page = await browser.newPage();
  // A fake clock must be in place before the watchdog's script takes its timer.
  if (clock) await page.clock.install();
  await page.setViewportSize({ width: 1240, height: 748 });
  await keep_on_loopback(page);
  for (const path of broken) await page.route(`**${path}`, (route) => route.abort('failed'));
  // The window follows layout_window, as the launcher's does.
  await page.exposeFunction('__kdResizeWindow', (width, height) => page.setViewportSize({ width, height }));
  const state = { selfTest: true, client: { state: 'idle', initial: true, serial: 1, root: '/games/Kestrova' }, flow: { check: SCANNED }, mods: { packages: [{ id: 'hd' }, { id: 'ui' }] }, ...extra };
  if (online) state.site = site({ locale: 'uk', server: { state: 'online', players: 77 } });
  const fake = { state, fail };
  await page.addInitScript({
    content: `window.__KD_TEST__=true;window.__KD_SOFTWARE__=${software};window.__KD_RACE__='${race}';window.__KD_FPS__=${fps};window.__KD_ONLINE__=${online};
${WATCHDOG}
(${install_fake_backend})(window, ${JSON.stringify(fake)});
document.addEventListener('DOMContentLoaded', () => document.head.append(Object.assign(document.createElement('style'), { textContent: ${JSON.stringify(style)} })));`,
  });
  return page;
}

const reports = (page) => page.evaluate(() => window.__KD_FAKE__.finished);

describe('self-test', () => {
  // One browser profile for the file: the first run finds a fresh store, the second the saved value.
  it.each([
    ['FOrc', 15, false, 'WebGL', 'new', false],
    ['MFighter', 60, true, 'Canvas2D', 'saved', false],
    ['MDwarf', 30, false, 'WebGL', 'saved', true],
  ])('runs %s at %i frames a second and reports once', async (race, fps, software, engine, persistence, online) => {
    const page = await self_test({ race, fps, software, online });
    const started = Date.now();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__KD_FAKE__.finished.length > 0, null, { timeout: 30000 });
    // the check sequence starts with its first layout after the reveal and ends with the report
    const sequence = await page.evaluate(() => {
      const calls = window.__KD_FAKE__.calls;
      const first = calls.find((call) => call.name === 'layout_window' && call.args.initial === false);
      return Math.round(calls.find((call) => call.name === 'finish_test').at - first.at);
    });
    console.log(`self-test ${race} ${engine}${online ? ' online' : ''}: ${Date.now() - started} ms from navigation to the report, ${sequence} ms of checks`);
    await page.waitForTimeout(300);
    const sent = await reports(page);
    expect(sent).toHaveLength(1);
    const [report] = sent;
    expect(report.error).toBeUndefined();
    expect(Object.keys(report)).toEqual(['ok', ...RESULT_KEYS]);
    expect(report.ok).toBe(true);
    expect(report.startup).toEqual({ theme: 'classic', model: true, fallback: false, logo: true, mark: true });
    expect(report.model).toMatchObject({ race, armor: 'Robe', hat: 8933, clips: 12, sets: race === 'MFighter' ? 32 : 24, action: 4, fps, engine, width: 1240, height: 748 });
    expect(report.model.painted).toBeGreaterThan(1500);
    expect(report.model.changed).toBeGreaterThan(100);
    expect(report.model.textures).toBeGreaterThan(4);
    expect(report.firstSize).toEqual([1240, 748]);
    expect(report.sizes.map(({ mode, requested, actual }) => [mode, requested, actual])).toEqual([
      [false, [1240, 748], [1240, 748]],
      [true, [650, 890], [650, 890]],
      [false, [1240, 748], [1240, 748]],
    ]);
    for (const { gap } of report.sizes) expect(gap).toBeGreaterThanOrEqual(-1);
    expect(report).toMatchObject({
      preferences: true, appearancePolicy: true, cleanInstall: true, count: 14, persistence,
      links: true, cmsOnly: true, customNetworks: true, releaseHistory: true, sectionVisibility: true, modeButton: true,
      trayAdded: true, menuItems: 8, prefs: [true, true, false], stopped: true, restored: 1, files: 214, bytes: 5368709120, review: true,
    });
    expect(report.tray).toEqual({ auto: false, available: true, error: 0, hidden: false, hook: true, notices: 0, shell: true });
    const flags = { themes: ['winter', 'halloween', 'valentine'], flexMenu: true, fixedServer: true, design: true, fixtures: true, maintenanceLayout: true };
    expect(report.website).toEqual(online ? { ...flags, live: true, state: 'online', news: 4, locale: 'uk' } : { ...flags, live: false });
    expect(report.feed).toBe(online);
    expect(report.modCount).toBe(online ? 2 : null);
    expect(report.launcher?.verified ?? null).toBe(online ? true : null);
    expect(report.webview).toMatch(/Chrome/);
    // nothing the fixtures carry was ever taken as markup, and the dialogs the run closed are gone
    expect(await page.evaluate(() => window.__kdInjected)).toBeUndefined();
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('panel')).display)).toBe('none');
    await page.screenshot({ path: shot(`selftest-${race}`) });
    await page.close();
  });

  // A rejection is reported as its text; a failed check as its message and stack.
  const TRAY = { auto: false, available: true, error: 0, hidden: false, hook: false, notices: 0, shell: true };
  it.each([
    ['a rejected command', { fail: { inspect_tray: 'Unsupported' } }, /^Unsupported$/],
    ['a failed check', { extra: { tray: TRAY } }, /^Window hook failed \{"auto":false,.*"hook":false.*\} Error: Window hook failed/s],
  ])('ends the run after %s with its error and the still picture', async (_, options, error) => {
    const page = await self_test(options);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__KD_FAKE__.finished.length > 0, null, { timeout: 30000 });
    await page.waitForTimeout(300);
    const sent = await reports(page);
    expect(sent).toHaveLength(1);
    expect(Object.keys(sent[0])).toEqual(['error']);
    expect(sent[0].error).toMatch(error);
    expect(await page.evaluate(() => document.getElementById('static').hidden)).toBe(false);
    await page.close();
  });

  // Faults a player would see, each named by the step that looks for it.
  it.each([
    ['a floor off centre', { style: '.floor { left: 0 !important; }' }, 'Layout conflict {"compact":false,'],
    ['a notice over the links', { style: '#maintenance { height: 300px !important; max-height: none !important; }' }, 'Maintenance layout {"compact":false,"language":0,'],
    ['a filter on the hero', { style: '#knight { filter: blur(1px); }' }, 'Unexpected model filter {"state":"connect","filter":"blur(1px)"}'],
    ['a status block cut on the left', { style: '.reading { margin-left: -300px !important; }' }, 'Status layout {"state":"connect","language":0}'],
    ['a compact menu icon without its stroke', { style: 'body.compact #openMenu svg path { stroke: none !important; }' }, 'Compact menu'],
    ['a hidden section the style sheet shows', { style: '#news { display: block !important; }' }, 'Section visibility'],
    ['a long menu running into the server line', { style: '#mainMenu { max-height: none !important; } #mainMenu a { height: 80px !important; min-height: 80px !important; }' }, 'Menu layout{"count":9,"labels":true,"kinds":true,"custom":true,"above":false}'],
    ['a missing season logo', { broken: ['/logo-valentine.webp'] }, 'Support link'],
    ['a scan that finds a file', { extra: { flow: { check: { ...SCANNED, missing: 213 } } } }, 'Catalog scan '],
    ['a plan asking for less room than it downloads', { extra: { flow: { check: { ...SCANNED, requiredSpace: 5 } } } }, 'Missing repair confirmation'],
  ])('names %s', async (_, options, failure) => {
    const page = await self_test(options);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__KD_FAKE__.finished.length > 0, null, { timeout: 30000 });
    const [report] = await reports(page);
    expect(report.error.startsWith(failure), report.error.slice(0, 200)).toBe(true);
    await page.close();
  });

  it.each([[false, 35000], [true, 630000]])('reports a script error before the controller starts as a stall (online %s)', async (online, wait) => {
    const page = await self_test({ clock: true, online });
    // The page's own script fails at once; the error it threw is what the watchdog saw.
    await page.route('**/assets/index-DU_XC9iX.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: `throw new Error('${'x'.repeat(300)}')` }));
    await page.goto(server.url);
    await page.clock.runFor(wait - 5000);
    expect(await reports(page)).toEqual([]);
    await page.clock.runFor(5000);
    await page.clock.resume();
    await page.waitForFunction(() => window.__KD_FAKE__.finished.length > 0);
    const [report] = await reports(page);
    expect(report).toEqual({ error: 'UI stalled', phase: 'init', reason: `Uncaught Error: ${'x'.repeat(300)}`.slice(0, 180), state: 'complete' });
    await page.close();
  });
});
