import { describe, expect, it } from 'vitest';
import { $, start_page, until } from '../support/page.js';

const flow_actions = (fake) => fake.calls.filter((call) => call.name === 'client_flow').map((call) => call.args.action);

describe('tray hook', () => {
  it('queues actions before the reveal, the last one winning, and runs it at the reveal', async () => {
    const { fake, done } = start_page({ hold: ['layout_window'] });
    await until(() => typeof window.kdTray === 'function' && fake.count('client_flow') === 1);
    await window.kdTray('play');
    await window.kdTray('check');
    expect(flow_actions(fake)).toEqual(['init']);
    fake.release('layout_window');
    await done;
    await until(() => flow_actions(fake).length === 2);
    expect(flow_actions(fake)).toEqual(['init', 'check']);
  });

  it('runs refresh at once before the reveal, and hide puts the page to sleep at once', async () => {
    const { fake, done } = start_page({ hold: ['layout_window'] });
    await until(() => fake.count('client_flow') === 1);
    await window.kdTray('refresh');
    expect(flow_actions(fake)).toEqual(['init', 'read']);
    await window.kdTray('hide');
    expect(document.body.classList.contains('sleeping')).toBe(true);
    fake.release('layout_window');
    await done;
    // asleep, the launch screen goes without its fade
    expect($('#launchScreen')).toBeNull();
    const reads = flow_actions(fake).length;
    await window.kdTray('open');
    expect(document.body.classList.contains('sleeping')).toBe(false);
    expect(flow_actions(fake).length).toBe(reads + 1);
    expect(fake.names().slice(-2)).toEqual(['client_flow', 'website']);
  });

  it('rests every animation while the window sleeps or the game runs', async () => {
    const { fake, done } = start_page({ state: { client: { state: 'running', gamePid: 4242, serial: 1 } } });
    await done;
    const resting = () => document.body.classList.contains('resting');
    const set_client = async (fields) => {
      fake.state.client = fake.snapshot({ ...fake.state.client, ...fields, serial: fake.state.client.serial + 1 });
      await window.kdTray('refresh');
    };
    const steps = [
      ['the game runs from the start', () => {}, true],
      ['the window hides while it runs', () => window.kdTray('hide'), true],
      ['the window shows again', () => window.kdTray('open'), true],
      ['the game ends', () => set_client({ state: 'ready', gamePid: 0 }), false],
      ['the window hides', () => window.kdTray('hide'), true],
      ['the window shows', () => window.kdTray('open'), false],
      ['the game starts again', () => set_client({ state: 'running', gamePid: 4243 }), true],
    ];
    const seen = [];
    for (const [what, step] of steps) {
      await step();
      await until(() => fake.count('client_flow') > 0);
      seen.push([what, resting()]);
    }
    expect(seen).toEqual(steps.map(([what, , rest]) => [what, rest]));
  });

  it('follows the tray availability and ignores unknown actions', async () => {
    const { fake, done } = start_page({ state: { tray: { available: false } } });
    await done;
    const before = fake.calls.length;
    await window.kdTray('available');
    await window.kdTray('nonsense');
    expect(fake.calls.length).toBe(before);
    expect($('#startupError').hidden).toBe(true);
  });

  it('settings closes an open dialog and opens the settings', async () => {
    const { done } = start_page();
    await done;
    $('#lang').click();
    expect($('#panelTitle').textContent).toBe('Мова');
    await window.kdTray('settings');
    expect($('#panel').open).toBe(true);
    expect($('#panelTitle').textContent).toBe('Налаштування');
  });

  it('reports a failing action instead of throwing', async () => {
    const { fake, done } = start_page();
    await done;
    fake.fail.client_flow = 'network';
    await window.kdTray('check');
    expect($('#startupError').textContent).toBe('Не вдалося виконати дію. network');
  });
});

describe('sleeping', () => {
  it('pauses with the window hidden and reads the state again on waking', async () => {
    const { fake, done } = start_page();
    await done;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.body.classList.contains('sleeping')).toBe(true);
    const calls = fake.calls.length;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.body.classList.contains('sleeping')).toBe(false);
    expect(fake.calls.slice(calls).map((call) => call.name)).toEqual(['client_flow', 'website']);
    delete document.hidden;
  });
});
