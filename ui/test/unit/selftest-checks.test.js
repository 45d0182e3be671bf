// The decisions of the self-test's steps, each against the cases it must refuse; and the page
// watchdog, run as the shell injects it, over a stand-in window.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { fresh_plan, layout_fits, link_accepted, link_refused, notice_fits, plan_confirmed, status_fits } from '../../src/selftest/checks.js';
import {
  LOOK_ALIKE, SOCIAL, SUPPORT_DESK, full_site, maintenance_site, menu_site, network_site, release_with_history, required_release, support_site, winter_site,
} from '../../src/selftest/fixtures.js';
import { https_link, news_address, news_cover, social_link, upload_image } from '../../src/ui/site-links.js';

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });

describe('layout', () => {
  // the expanded stage at scale 1: floor 448 wide at 395, ending at 632; footer from 643
  const good = { floor: rect(396, 540, 448, 92), footer: rect(0, 643, 1240, 105), stage: rect(0, 0, 1240, 748), width: 1240, height: 748 };
  it.each([
    ['as laid out', {}, true],
    ['the floor 1 px into the footer', { floor: rect(396, 552, 448, 92) }, true],
    ['the floor 2 px into the footer', { floor: rect(396, 553, 448, 92) }, false],
    ['a floor narrower than 100 px', { floor: rect(570, 540, 99, 92) }, false],
    ['the floor 3 px off centre', { floor: rect(399, 540, 448, 92) }, false],
    ['a stage 3 px wider than the window', { stage: rect(0, 0, 1243, 748) }, false],
    ['a stage 3 px taller than the window', { stage: rect(0, 0, 1240, 751) }, false],
    ['a stage that fills neither side', { stage: rect(0, 0, 1200, 724) }, false],
    ['a letterboxed stage (compact in a wide window)', { stage: rect(0, 0, 546, 748), floor: rect(596, 540, 48, 92) }, false],
    ['a letterboxed stage with its floor', { stage: rect(0, 0, 546, 748), floor: rect(396, 540, 448, 92) }, true],
  ])('%s', (_, change, ok) => {
    expect(layout_fits({ ...good, ...change })).toBe(ok);
  });
});

describe('maintenance notice', () => {
  const expanded = { notice: rect(49, 600, 282, 30), links: rect(49, 542, 282, 42), footer: rect(0, 643, 1240, 105), floor: rect(0, 0, 0, 0), reading: rect(0, 0, 0, 0), actions: rect(0, 0, 0, 0), width: 1240 };
  const compact = { notice: rect(46, 700, 558, 24), floor: rect(101, 587, 448, 92), reading: rect(30, 730, 590, 51), actions: rect(30, 790, 590, 40), links: rect(230, 847, 190, 32), footer: rect(0, 690, 650, 200), width: 650 };
  it.each([
    ['expanded as laid out', false, expanded, {}, true],
    ['expanded, no width', false, expanded, { notice: rect(49, 600, 0, 30) }, false],
    ['expanded, over the links', false, expanded, { notice: rect(49, 580, 282, 30) }, false],
    ['expanded, into the footer', false, expanded, { notice: rect(49, 620, 282, 30) }, false],
    ['expanded, past the window', false, expanded, { notice: rect(1000, 600, 242, 30) }, false],
    ['expanded, left of the window', false, expanded, { notice: rect(-1, 600, 282, 30) }, false],
    ['compact as laid out', true, compact, {}, true],
    ['compact, 1 px over the reading block', true, compact, { notice: rect(46, 707, 558, 24) }, true],
    ['compact, 2 px over the reading block', true, compact, { notice: rect(46, 708, 558, 24) }, false],
    ['compact, over the floor', true, compact, { notice: rect(46, 670, 558, 24) }, false],
    ['compact, actions over the links', true, compact, { actions: rect(30, 810, 590, 40) }, false],
    ['compact, 1 px past the window', true, compact, { notice: rect(46, 700, 605, 24) }, true],
    ['compact, 2 px past the window', true, compact, { notice: rect(46, 700, 606, 24) }, false],
  ])('%s', (_, mode, base, change, ok) => {
    expect(notice_fits(mode, { ...base, ...change })).toBe(ok);
  });
});

describe('status block', () => {
  const base = { status: 'Ready', action: rect(1000, 660, 200, 56), reading: rect(30, 650, 600, 80), actions: rect(960, 650, 250, 80), width: 1240 };
  it.each([
    ['expanded as laid out', false, {}, true],
    ['an empty status', false, { status: '  ' }, false],
    ['the button 2 px past the window', false, { action: rect(1042, 660, 200, 56) }, false],
    ['the reading block cut on the left', false, { reading: rect(-1, 650, 600, 80) }, false],
    ['the reading block 3 px into the actions', false, { reading: rect(30, 650, 933, 80) }, false],
    ['the reading block 2 px into the actions', false, { reading: rect(30, 650, 932, 80) }, true],
    ['compact: reading and actions stacked', true, { reading: rect(30, 650, 590, 60), actions: rect(30, 720, 590, 50), width: 650, action: rect(300, 720, 320, 50) }, true],
  ])('%s', (_, compact, change, ok) => {
    expect(status_fits(compact, { ...base, ...change })).toBe(ok);
  });
});

describe('scan and confirmation', () => {
  const scanned = { state: 'idle', busy: false, initial: true, files: 214, missing: 214 };
  it.each([
    ['a fresh install, every file missing', {}, true],
    ['one file present', { missing: 213 }, false],
    ['not a fresh install', { initial: false }, false],
    ['still busy', { busy: true }, false],
    ['still checking', { state: 'checking' }, false],
    ['an empty catalog', { files: 0, missing: 0 }, false],
    ['counts that are not numbers', { files: '214', missing: '214' }, false],
  ])('scan: %s', (_, change, ok) => {
    expect(fresh_plan({ ...scanned, ...change })).toBe(ok);
  });
  it('scan: no answer at all', () => {
    expect(fresh_plan(null)).toBe(false);
  });

  it.each([
    ['room for the download', { plan: 'a.u\nb.u', required: 6e9, bytes: 5e9 }, true],
    ['exactly the download', { plan: '… 214', required: 5e9, bytes: 5e9 }, true],
    ['less room than the download', { plan: 'a.u', required: 4e9, bytes: 5e9 }, false],
    ['no plan', { plan: '', required: 6e9, bytes: 5e9 }, false],
    ['nothing to download', { plan: 'a.u', required: 6e9, bytes: 0 }, false],
  ])('confirmation: %s', (_, facts, ok) => {
    expect(plan_confirmed(facts)).toBe(ok);
  });
});

describe('network links', () => {
  const href = 'https://discord.gg/kestrova';
  it.each([
    ['accepted', { href, disabled: false, focused: true }, true, false],
    ['refused', { href: '', disabled: true, focused: false }, false, true],
    ['another address', { href: 'https://discord.gg/other', disabled: false, focused: true }, false, false],
    ['an address but marked disabled', { href, disabled: true, focused: false }, false, false],
    ['accepted where links take no focus', { href, disabled: false, focused: false }, true, false],
    ['no address but still focusable', { href: '', disabled: true, focused: true }, false, false],
    ['no address, not marked disabled', { href: '', disabled: false, focused: false }, false, false],
  ])('%s', (_, state, accepted, refused) => {
    expect(link_accepted(state, href)).toBe(accepted);
    expect(link_refused(state)).toBe(refused);
  });
});

describe('watchdog', () => {
  const script = readFileSync(new URL('../../src/selftest/watchdog.js', import.meta.url), 'utf8');

  function run(globals = {}) {
    const listeners = [];
    const timers = [];
    const sent = [];
    const window = { __KD_INVOKE__: (name, args) => sent.push([name, args]), ...globals };
    window.window = window;
    runInNewContext(script, Object.assign(window, {
      addEventListener: (type, listener, capture) => listeners.push({ type, listener, capture }),
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
      document: { readyState: 'complete' },
    }));
    return { window, listeners, timers, sent };
  }

  it.each([[undefined, 35000], [false, 35000], [true, 630000], ['true', 35000]])('with online %s waits %i ms, once', (online, ms) => {
    const { timers, window } = run({ __KD_ONLINE__: online });
    expect(timers.map((timer) => timer.ms)).toEqual([ms]);
    expect(window.__kdPhase).toBe('init');
  });

  const image = { src: 'kd://localhost/missing.png' };
  it.each([
    ['a script error', { message: 'Uncaught TypeError: x is not a function', target: {} }, 'Uncaught TypeError: x is not a function'],
    ['a missing image', { message: '', target: image }, 'kd://localhost/missing.png'],
    ['a missing style sheet', { target: { href: 'kd://localhost/assets/index.css' } }, 'kd://localhost/assets/index.css'],
    ['an error on the window without a message', { target: 'window' }, 'resource'],
    ['a long message, cut by characters', { message: '❄'.repeat(200) }, '❄'.repeat(180)],
    ['a message cut after 180 characters', { message: 'x'.repeat(179) + '😀😀' }, 'x'.repeat(179) + '😀'],
  ])('keeps %s', (_, event, failure) => {
    const { window, listeners } = run();
    expect(listeners.map(({ type, capture }) => [type, capture])).toEqual([['error', true]]);
    listeners[0].listener({ ...event, target: event.target === 'window' ? window : event.target });
    expect(window.__kdFailure).toBe(failure);
  });

  it('reports the phase reached and the latest error when its timer fires', () => {
    const { window, listeners, timers, sent } = run();
    listeners[0].listener({ message: 'first', target: {} });
    listeners[0].listener({ message: '', target: image });
    window.__kdPhase = 'model';
    timers[0].fn();
    expect(sent).toEqual([['finish_test', { report: { error: 'UI stalled', phase: 'model', reason: image.src, state: 'complete' } }]]);
  });

  it('reports an empty reason without any error, and nothing without a bridge', () => {
    const quiet = run();
    quiet.timers[0].fn();
    expect(quiet.sent[0][1].report.reason).toBe('');
    const bare = run({ __KD_INVOKE__: undefined });
    expect(() => bare.timers[0].fn()).not.toThrow();
  });
});

// Each fixture must exercise the rule its step names: a fixture the page's rules no longer see as
// intended would make its step fail for the wrong reason, or pass without testing anything.
describe('fixtures', () => {
  const valid_networks = (site) => site.design.networks.items.filter((item) => https_link(item.url) && upload_image(item.icon));
  const menu = menu_site().design.menu;
  it.each([
    ['a 420-character server message', () => Array.from(maintenance_site().server.message).length, 420],
    ['no news under maintenance', () => maintenance_site().news.length, 0],
    ['valid social links', () => Object.entries(SOCIAL).map(([id, value]) => social_link(id, value) !== ''), [true, true]],
    ['look-alike social links', () => Object.entries(LOOK_ALIKE).map(([id, value]) => social_link(id, value)), ['', '']],
    ['eight custom networks and an unsafe one', () => [network_site().design.networks.items.length, valid_networks(network_site()).length], [9, 8]],
    ['six news of the site, none with a cover the page takes', () => full_site().news.map((item) => [news_address(item.path) !== '', news_cover(item.cover)]), Array(6).fill([true, ''])],
    ['one valid and one look-alike social link', () => ['discord', 'telegram'].map((id) => social_link(id, full_site().social[id]) !== ''), [true, false]],
    ['markup in the texts of the full site', () => [full_site().server.message, full_site().design.notice, full_site().news[1].excerpt].every((value) => value.includes('<b>')), true],
    ['a foreign scene', () => upload_image(winter_site().design.scene), ''],
    ['every menu kind, a valid and a file custom link', () => [menu.filter((entry) => entry.kind !== 'custom').length, menu.filter((entry) => entry.kind === 'custom').map((entry) => https_link(entry.url) !== '')], [8, [true, false]]],
    ['a support desk of its own', () => https_link(support_site().design.supportUrl), SUPPORT_DESK],
    ['markup in the notes of both releases', () => [release_with_history().history[0].notes, required_release().notes].every((value) => value.includes('<b>')), true],
  ])('%s', (_, measure, expected) => {
    expect(measure()).toEqual(expected);
  });
});
