import { afterEach, describe, expect, it, vi } from 'vitest';
import { start_page } from '../support/page.js';

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const reads = (fake) => fake.calls.filter((call) => call.name === 'client_flow' && call.args.action === 'read').length;

afterEach(() => vi.useRealTimers());

describe('interface timers', () => {
  it('steps the page animations at the economy rate, and never while resting or in reduced motion', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'performance'] });
    const mote = { currentTime: 0 };
    document.getAnimations = () => [mote];
    localStorage.setItem('kestrova.desktop.fps', '15');
    localStorage.setItem('kestrova.desktop.still', '0');
    try {
      const { fake, done } = start_page();
      await done;
      const moved = () => {
        const from = mote.currentTime;
        vi.advanceTimersByTime(1000);
        // to the step: the ticks of a fake interval fall on whole milliseconds
        return Math.round((mote.currentTime - from) / 100) * 100;
      };
      const seen = [['economy', document.body.classList.contains('economy'), moved()]];
      await window.kdTray('hide');
      seen.push(['hidden', true, moved()]);
      await window.kdTray('open');
      seen.push(['shown', true, moved()]);
      fake.state.client = fake.snapshot({ ...fake.state.client, state: 'running', gamePid: 7, serial: fake.state.client.serial + 1 });
      await window.kdTray('refresh');
      seen.push(['game running', true, moved()]);
      expect(seen).toEqual([['economy', true, 1000], ['hidden', true, 0], ['shown', true, 1000], ['game running', true, 0]]);
    } finally {
      delete document.getAnimations;
      localStorage.clear();
    }
  });

  it('refresh the site every 45 s and check the launcher every 900 s, not while asleep', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, done } = start_page();
    await done;
    const sites = fake.count('website');
    const checks = fake.count('launcher_check');
    vi.advanceTimersByTime(45000);
    await tick();
    expect(fake.count('website')).toBe(sites + 1);
    await window.kdTray('hide');
    vi.advanceTimersByTime(900000);
    await tick();
    expect(fake.count('website')).toBe(sites + 1);
    expect(fake.count('launcher_check')).toBe(checks);
    await window.kdTray('open');
    await tick();
    expect(fake.count('website')).toBe(sites + 2);
    vi.advanceTimersByTime(900000);
    await tick();
    expect(fake.count('launcher_check')).toBe(checks + 1);
  });

  it('poll the client state every 120 ms only while it is busy and the page awake', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, done } = start_page({ state: { client: { state: 'download', busy: true, serial: 1, fraction: 0.5 } } });
    await done;
    const start = reads(fake);
    await vi.advanceTimersByTimeAsync(360);
    expect(reads(fake)).toBe(start + 3);
    await window.kdTray('hide');
    const asleep = reads(fake);
    vi.advanceTimersByTime(1200);
    await tick();
    expect(reads(fake)).toBe(asleep);
    await window.kdTray('open');
    await tick();
    fake.state.client = fake.snapshot({ state: 'ready', busy: false, serial: 9 });
    vi.advanceTimersByTime(120);
    await tick();
    const idle = reads(fake);
    vi.advanceTimersByTime(1200);
    await tick();
    expect(reads(fake)).toBe(idle);
    expect(document.getElementById('app').dataset.state).toBe('ready');
  });

  it('ask for the next client state only once the last one has answered', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, done } = start_page({ state: { client: { state: 'download', busy: true, serial: 1, fraction: 0.5 } } });
    await done;
    fake.hold('client_flow');
    const start = reads(fake);
    vi.advanceTimersByTime(1200);
    await tick();
    expect(reads(fake)).toBe(start + 1);
    fake.release('client_flow');
    await tick();
    vi.advanceTimersByTime(120);
    await tick();
    expect(reads(fake)).toBe(start + 2);
  });

  it('never run in self-test', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, done } = start_page({ state: { selfTest: true, client: { state: 'download', busy: true, serial: 1 } }, globals: { __KD_TEST__: true } });
    await done;
    const calls = fake.calls.length;
    vi.advanceTimersByTime(900000);
    await tick();
    expect(fake.calls.length).toBe(calls);
  });
});
