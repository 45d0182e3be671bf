import { describe, expect, it, vi } from 'vitest';
import { $, start_page, until } from '../support/page.js';

// lets every promise that can run without a timer run
const settle = () => new Promise((resolve) => setTimeout(resolve, 0)).then(() => new Promise((resolve) => setTimeout(resolve, 0)));

const FATAL = 'Не вдалося запустити лаунчер. Закрийте вікно та спробуйте ще раз.';
const revealed = () => $('#launchScreen')?.classList.contains('ready') === true;

describe('start-up order', () => {
  it('runs the steps in order and reveals the main screen', async () => {
    const { fake, done } = start_page();
    await done;
    expect(fake.names()).toEqual([
      'tray_status',
      'client_places',
      'layout_window',
      'preferences',
      'website',
      'launcher_check',
      'download_rate',
      'preferences',
      'client_flow',
      'launcher_ready',
    ]);
    expect(fake.calls.find((call) => call.name === 'layout_window').args).toEqual({ compact: false, initial: true });
    expect(fake.calls.find((call) => call.name === 'client_flow').args).toEqual({ action: 'init', root: '' });
    expect(fake.calls.find((call) => call.name === 'download_rate').args).toEqual({ mib: 0, workers: 0 });
    expect(fake.calls.find((call) => call.name === 'preferences').args).toEqual({ language: 0, close: true, after: true });
    expect($('#app').inert).toBe(false);
    expect($('#app').hasAttribute('aria-busy')).toBe(false);
    expect($('#launchScreen').inert).toBe(true);
    expect($('#launchStep').textContent).toBe('Готово');
    expect($('#launchScreen').style.getPropertyValue('--step')).toBe('100%');
    await until(() => !$('#launchScreen'));
    expect($('#app').dataset.state).toBe('ready');
    expect($('#static').hidden).toBe(false);
  });

  it('waits for download_rate and preferences together before the first client state', async () => {
    const { fake, done } = start_page({ hold: ['download_rate', 'preferences'] });
    await until(() => fake.count('download_rate') === 1 && fake.count('preferences') === 2);
    await settle();
    fake.release('download_rate');
    await settle();
    expect(fake.count('client_flow')).toBe(0);
    fake.release('preferences');
    await done;
    expect(fake.count('client_flow')).toBe(1);
  });

  it('reads the client state before the first layout answers, and reveals only after it', async () => {
    const { fake, done } = start_page({ hold: ['layout_window'] });
    await until(() => fake.count('client_flow') === 1);
    await settle();
    expect(revealed()).toBe(false);
    expect(fake.count('launcher_ready')).toBe(0);
    fake.release('layout_window');
    await done;
    expect(revealed()).toBe(true);
  });

  it('lets the window paint the launch screen before the hero is built', async () => {
    const frames = [];
    const spy = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((frame) => frames.push(frame));
    const { fake, done } = start_page({ hold: ['layout_window'] });
    await until(() => fake.count('client_flow') === 1);
    frames.splice(0);
    fetch.mockClear();
    fake.release('layout_window');
    await settle();
    expect(fetch).not.toHaveBeenCalled(); // the model waits for the window's first frames
    for (let round = 0; round < 2; round += 1) {
      await until(() => frames.length > 0);
      frames.splice(0).forEach((frame) => frame(0));
    }
    spy.mockRestore();
    await until(() => fetch.mock.calls.length > 0);
    await done;
    expect(revealed()).toBe(true);
  });

  it.each(['tray_status', 'download_rate', 'client_flow', 'layout_window'])(
    'a rejected %s leaves the launch screen with the fixed message',
    async (name) => {
      const { fake, done } = start_page({ fail: { [name]: 'disk' } });
      await done;
      expect($('#launchStep').textContent).toBe(FATAL);
      expect($('#launchScreen').classList.contains('ready')).toBe(false);
      expect($('#app').inert).toBe(true);
      expect($('#startupError').hidden).toBe(false);
      expect($('#startupError').textContent).toBe('Не вдалося виконати дію. disk');
      expect(fake.count('launcher_ready')).toBe(0);
      if (name === 'layout_window') expect(fake.count('client_flow')).toBe(1);
    },
  );

  it('goes on when preferences is refused, and shows the failure', async () => {
    const { fake, done } = start_page({ fail: { preferences: 'nope' } });
    await done;
    expect(revealed()).toBe(true);
    expect($('#startupError').textContent).toBe('Не вдалося виконати дію. nope');
  });
});

describe('client folder at start-up', () => {
  it.each([
    [['D:\\Games\\L2'], 'D:\\Games\\L2'],
    [['D:\\A', 'E:\\B'], ''],
    [[], ''],
  ])('detected %j gives root %j', async (places, root) => {
    const { fake, done } = start_page({ state: { places } });
    await done;
    expect(fake.calls.find((call) => call.name === 'client_flow').args.root).toBe(root);
  });

  it('a stored folder wins and does not wait for the detection', async () => {
    localStorage.setItem('kestrova.desktop.clientRoot', 'C:\\Stored');
    const { fake, done } = start_page({ state: { places: ['D:\\Other'] }, hold: ['client_places'] });
    await done;
    expect(fake.calls.find((call) => call.name === 'client_flow').args.root).toBe('C:\\Stored');
  });

  it('a refused detection counts as none', async () => {
    const { fake, done } = start_page({ fail: { client_places: 'disk' } });
    await done;
    expect(revealed()).toBe(true);
    expect($('#startupError').hidden).toBe(true);
  });
});

describe('stored preferences', () => {
  it('start in the stored language, mode and limits', async () => {
    const stored = { lang: '1', compact: '1', rate: '5', workers: '4', closeTray: '0', progressColor: 'red', still: '1' };
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(`kestrova.desktop.${key}`, value);
    const { fake, done } = start_page();
    await done;
    expect(fake.calls.find((call) => call.name === 'layout_window').args).toEqual({ compact: true, initial: true });
    expect(fake.calls.find((call) => call.name === 'download_rate').args).toEqual({ mib: 5, workers: 4 });
    expect(fake.calls.find((call) => call.name === 'preferences').args).toEqual({ language: 1, close: false, after: true });
    expect(fake.calls.find((call) => call.name === 'website').args).toEqual({ language: 'en' });
    expect(document.documentElement.lang).toBe('en');
    expect($('#langName').textContent).toBe('EN');
    expect($('#news h2').textContent).toBe('On the website');
    expect($('#min').getAttribute('aria-label')).toBe('Minimize');
    expect($('#mode').title).toBe('Expanded mode (M)');
    expect(document.body.classList.contains('compact')).toBe(true);
    expect(document.body.classList.contains('still')).toBe(true);
    expect($('#app').style.getPropertyValue('--barStart')).toBe('#922b20');
    // reduced motion removes the launch screen without waiting for its fade
    expect($('#launchScreen')).toBeNull();
  });
});

describe('self-test', () => {
  it('skips the calls of a live launcher and reports a hero failure', async () => {
    const { fake, done } = start_page({ state: { selfTest: true }, globals: { __KD_TEST__: true } });
    await done;
    for (const name of ['client_places', 'launcher_check', 'website', 'launcher_ready']) expect(fake.count(name)).toBe(0);
    expect(fake.finished).toHaveLength(1);
    expect(fake.finished[0].error).toMatch(/^Missing model 404 /);
    expect($('#static').hidden).toBe(false);
  });
});
