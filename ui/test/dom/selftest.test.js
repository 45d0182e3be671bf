// The self-test's tray and scan steps against the fake backend, with the answers a faulty backend
// or shell would give, and its text check over small elements.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_fake_backend } from '../support/fake-backend.js';
import { invoke } from '../../src/bridge.js';
import { create_ui } from '../../src/ui/controller.js';
import { install_tray_hook } from '../../src/ui/tray.js';
import { bind_panel } from '../../src/ui/panel.js';
import { call_client_flow } from '../../src/ui/client.js';
import { check_scan, check_tray } from '../../src/selftest/tray-steps.js';
import { shown_as_text } from '../../src/selftest/checks.js';

const TRAY = { auto: false, available: true, error: 0, hidden: false, hook: true, notices: 0, shell: true };
const SCANNED = { state: 'idle', busy: false, initial: true, files: 214, missing: 214, changed: 0, bytes: 5368709120, requiredSpace: 6442450944 };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

// A revealed interface in self-test mode; `answers` replaces the fake's answer of a call (a
// function of the arguments; undefined lets the fake answer).
function self_test_ui({ state = {}, answers = {} } = {}) {
  const fake = install_fake_backend(window, { state: { selfTest: true, tray: TRAY, client: { state: 'idle', initial: true, serial: 1 }, ...state } });
  const call = (name, args) => {
    const answer = answers[name]?.(args);
    return answer === undefined ? invoke(name, args) : Promise.resolve(answer);
  };
  const ui = create_ui({ test: true, call, error: (failure) => fake.finished.push({ error: String(failure) }), layout: () => Promise.resolve([0, 0]) });
  ui.revealed = true;
  install_tray_hook(ui, window);
  bind_panel(ui, () => {});
  return { fake, ui };
}

// As at start-up, the panel shows the backend's first answer before the steps run.
async function started(options) {
  const page = self_test_ui(options);
  await call_client_flow(page.ui, 'init');
  return page;
}

// Runs a step to its end under the fake clock: its result, or the message it failed with.
async function outcome(step) {
  const run = step.then((result) => ({ result }), (failure) => ({ failure: failure.message }));
  await vi.advanceTimersByTimeAsync(20000);
  return run;
}

// The tray's commands as a faulty shell would answer them: without reaching the page, or wrongly.
const silent = (value) => () => value;

describe('tray step', () => {
  it('reads the menu, the tray settings, the hook and a hide and restore', async () => {
    const { ui } = self_test_ui();
    const { result } = await outcome(check_tray(ui, document));
    expect(result).toEqual({ trayAdded: true, tray: TRAY, menuItems: 8, prefs: [true, true, false], stopped: true, restored: 1 });
    expect(document.getElementById('panel').open).toBe(false);
    expect(ui.sleeping).toBe(false);
  });

  it.each([
    ['a menu of 7 items', { answers: { inspect_tray: ({ action }) => (action === 'menu' ? 7 : undefined) } }, 'Wrong native menu size 7'],
    ['a settings command that never reaches the page', { answers: { inspect_tray: ({ action }) => (action === 'settings' ? 1 : undefined) } }, 'Settings missing'],
    ['a missing window hook', { state: { tray: { ...TRAY, hook: false } } }, `Window hook failed ${JSON.stringify({ ...TRAY, hook: false })}`],
    ['a hide that does not put the page to sleep', { answers: { inspect_tray: ({ action }) => (action === 'hide' ? 1 : undefined) } }, 'Tray restore failed'],
    ['a restore that does not wake the page', { answers: { inspect_tray: ({ action }) => (action === 'restore' ? 1 : undefined) } }, 'Tray restore failed'],
    ['a restore answering 0', { answers: { inspect_tray: ({ action }) => (action === 'restore' ? (setTimeout(() => window.kdTray('open'), 0), 0) : undefined) } }, 'Tray restore failed'],
  ])('fails on %s', async (_, options, failure) => {
    const { ui } = self_test_ui(options);
    expect(await outcome(check_tray(ui, document))).toEqual({ failure });
  });
});

describe('scan step', () => {
  // The shell runs the tray's check a while after it answered, as a real tray command does.
  const late_check = (ms) => ({ inspect_tray: ({ action }) => (action === 'check' ? (setTimeout(() => window.kdTray('check'), ms), 1) : undefined) });

  it.each([
    ['ending at once', 0, SCANNED],
    ['starting after three reads', 350, SCANNED],
  ])('follows a scan %s to its plan', async (_, delay, scanned) => {
    const { fake, ui } = await started({ state: { flow: { check: scanned } }, answers: late_check(delay) });
    const { result } = await outcome(check_scan(ui));
    expect(result).toEqual({ files: 214, bytes: 5368709120 });
    // the panel shows the plan the scan ended with
    expect(ui.client.last).toMatchObject({ state: 'idle', files: 214, missing: 214 });
    expect(fake.names().filter((name) => name === 'client_flow').length).toBeGreaterThan(1);
  });

  it('follows a scan that runs for a while, reading every 100 ms', async () => {
    const { fake, ui } = await started({ answers: late_check(0) });
    fake.state.flow.check = () => {
      setTimeout(() => (fake.state.client = fake.snapshot({ ...SCANNED, serial: fake.state.client.serial + 1 })), 2000);
      return { state: 'checking', busy: true };
    };
    const { result } = await outcome(check_scan(ui));
    expect(result).toEqual({ files: 214, bytes: 5368709120 });
    const reads = fake.calls.filter((call) => call.name === 'client_flow' && call.args.action === 'read');
    expect(reads.length).toBeGreaterThanOrEqual(20);
    expect(reads.length).toBeLessThanOrEqual(22);
  });

  // The state from before the check is idle and looks like a fresh plan; only the scan's own
  // answer may decide.
  const stale = { state: 'idle', busy: false, initial: true, files: 214, missing: 214, serial: 1 };
  it.each([
    ['a plan with a file present', { ...SCANNED, missing: 213 }, 'Catalog scan {"state":"idle","busy":false,"initial":true,"files":214,"missing":213}'],
    ['an update instead of a fresh install', { ...SCANNED, initial: false }, 'Catalog scan {"state":"idle","busy":false,"initial":false,"files":214,"missing":214}'],
    ['a scan that never ends', { state: 'checking', busy: true }, 'Catalog scan {"state":"checking","busy":true,"initial":true,"files":214,"missing":214}'],
  ])('fails on %s, even after a stale fresh plan', async (_, scanned, failure) => {
    const { fake, ui } = await started({ state: { client: stale, flow: { check: scanned } }, answers: late_check(350) });
    const step = check_scan(ui);
    expect(await outcome(step)).toEqual({ failure });
    if (scanned.busy) expect(fake.calls.filter((call) => call.name === 'client_flow' && call.args.action === 'read')).toHaveLength(100);
  });
});

describe('text from outside', () => {
  const element = (build) => {
    const node = document.createElement('p');
    build(node);
    return node;
  };
  it.each([
    ['markup shown as text', element((p) => (p.textContent = '<b>bold</b> news')), true],
    ['markup taken as markup', element((p) => p.append(Object.assign(document.createElement('b'), { textContent: 'bold' }))), false],
    ['markup taken and its text kept', element((p) => p.append('<b>', document.createElement('i'))), false],
    ['markup dropped', element((p) => (p.textContent = 'bold news')), false],
    ['no element', null, false],
  ])('%s', (_, node, ok) => {
    expect(shown_as_text(node)).toBe(ok);
  });
});
