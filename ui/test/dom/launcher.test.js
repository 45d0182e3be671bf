import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { start_faked, tick } from '../support/clock.js';
import { release } from '../support/site-fixtures.js';

const $$ = (selector) => [...document.querySelectorAll(selector)];

async function start(launcher, options = {}) {
  localStorage.setItem('kestrova.desktop.lang', '1');
  const page = start_page({ ...options, state: { release: launcher, ...options.state } });
  await page.done;
  await until(() => page.fake.calls.find((call) => call.name === 'launcher_check')?.answeredAt !== undefined);
  return page;
}

const dialog = () => ({
  title: $('#releaseTitle')?.textContent,
  version: $('#appVersion')?.textContent,
  notes: $('#appNotes')?.hidden ? null : $('#appNotes')?.textContent,
  state: $('#releaseState')?.hidden ? null : $('#releaseState')?.textContent,
  apply: $('#getApp')?.hidden ? null : `${$('#getApp').textContent}${$('#getApp').disabled ? ' (off)' : ''}`,
  later: $('#laterApp')?.textContent,
});

async function set_client(fake, fields) {
  fake.state.client = fake.snapshot({ ...fake.state.client, ...fields, serial: fake.state.client.serial + 1 });
  await window.kdTray('refresh');
}

describe('badge and offer', () => {
  it('offers a new version once by itself, with its notes as text', async () => {
    const notes = 'Fixes.\n<b>bold</b> <img src=x onerror=alert(1)>';
    await start(release({ version: '0.6.0', notes }));
    expect([$('.demo').textContent, $('.demo').className, $('.demo').title]).toEqual(['↑ 1.0.3', 'demo hasUpdate', 'Launcher updates']);
    expect(dialog()).toEqual({ title: 'New version available', version: 'Kestrova Drulk  ·  1.0.3  →  0.6.0  ·  14.0 MB', notes, state: null, apply: 'Update and restart', later: 'Later' });
    expect($('#body').querySelectorAll('b, img')).toHaveLength(0);
    $('#laterApp').click();
    expect($('#panel').open).toBe(false);
    await window.kdTray('refresh');
    expect($('#panel').open).toBe(false);
  });

  it('waits while the client is busy before offering', async () => {
    const { fake } = await start(release(), { state: { client: { state: 'download', busy: true, serial: 1 } } });
    expect($('#panel').open).toBe(false);
    await set_client(fake, { state: 'installed', busy: false });
    expect($('#panel').open).toBe(true);
  });

  it('two clicks on the badge while a check is pending start one check', async () => {
    const { fake } = await start(release({ available: false, version: '1.0.3', notes: '' }));
    fake.hold('launcher_check');
    $('.demo').click();
    $('.demo').click();
    expect([$('#panelTitle').textContent, $('#checkingApp').textContent]).toEqual(['Launcher updates', 'Please wait']);
    fake.release('launcher_check');
    await until(() => $('#releaseTitle'));
    expect(fake.count('launcher_check')).toBe(2);
    expect(dialog()).toEqual({ title: 'Launcher is up to date', version: 'Kestrova Drulk  ·  1.0.3', notes: null, state: null, apply: null, later: 'Return' });
  });

  it('a failed check the player asked for offers a retry', async () => {
    const { fake } = await start(release({ available: false, notes: '' }));
    fake.fail.launcher_check = 'network';
    $('.demo').click();
    await until(() => $('#releaseTitle'));
    expect(dialog()).toEqual({ title: 'Could not verify the update. Please retry.', version: 'Kestrova Drulk  ·  1.0.3', notes: null, state: 'Could not verify the update. Please retry.', apply: 'Retry', later: 'Return' });
    delete fake.fail.launcher_check;
    $('#getApp').click();
    await until(() => $('#releaseTitle')?.textContent === 'Launcher is up to date');
  });

  // The player opens the dialog before it could open by itself: closing it is not a fresh offer.
  it.each([
    ['the badge', () => $('.demo').click()],
    ['the about page', () => {
      $('#settings').click();
      $('#pref-about').click();
      $('#appUpdates').click();
    }],
  ])('"Later" closes a release the player opened from %s', async (_, open) => {
    const { fake } = await start(release({ available: false, version: '1.0.3', notes: '' }));
    expect($('#panel').open).toBe(false);
    fake.state.release = release({ version: '0.6.0' });
    open();
    await until(() => $('#releaseTitle'));
    expect(dialog().title).toBe('New version available');
    $('#laterApp').click();
    await window.kdTray('refresh');
    expect($('#panel').open).toBe(false);
  });

  it('a required release is forced', async () => {
    await start(release({ required: true }));
    expect([dialog().title, dialog().later]).toEqual(['Update the launcher to play', 'Return']);
  });
});

describe('apply gate', () => {
  it('a known game process disables the apply until the next state without it', async () => {
    const { fake } = await start(release());
    await set_client(fake, { state: 'running', gamePid: 4242 });
    expect([dialog().apply, dialog().state]).toEqual(['Update and restart (off)', 'Close the game or wait for file operations to finish.']);
    await set_client(fake, { state: 'ready', gamePid: 0 });
    expect([dialog().apply, dialog().state]).toEqual(['Update and restart', null]);
  });
});

describe('apply', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows the progress, holds the dialog open and the client flow back, then shows why it failed', async () => {
    const { fake } = await start_faked({ state: { release: release() }, hold: ['launcher_apply'] });
    await tick(100);
    $('#getApp').click();
    const flows = fake.count('client_flow');
    expect([$('#getApp').disabled, $('#laterApp').disabled, $('#dismiss').disabled, dialog().state]).toEqual([true, true, true, 'Завантаження оновлення']);
    fake.state.progress = 40;
    await tick(300);
    expect(dialog().state).toBe('Завантаження оновлення · 40%');
    fake.state.progress = 99;
    await tick(300);
    expect(dialog().state).toBe('Встановлення оновлення');
    await window.kdTray('check');
    await window.kdTray('refresh');
    $('#panel').dispatchEvent(new Event('cancel', { cancelable: true }));
    expect([fake.count('client_flow'), $('#panel').open]).toEqual([flows, true]);

    // a poll still in flight when the apply fails must not overwrite the reason
    // and a slow one holds the next back
    fake.hold('launcher_progress');
    await tick(300);
    const asked = fake.count('launcher_progress');
    await tick(900);
    expect(fake.count('launcher_progress')).toBe(asked);
    fake.fail.launcher_apply = 'busy';
    fake.release('launcher_apply');
    await tick(0);
    fake.release('launcher_progress');
    await tick(0);
    expect(dialog()).toEqual(expect.objectContaining({ title: 'Доступна нова версія', state: 'Завершіть гру або дочекайтеся завершення роботи з файлами.', apply: 'Повторити' }));
    expect(fake.calls.find((call) => call.name === 'launcher_apply').args).toEqual({ version: '1.1.0' });
    const polls = fake.count('launcher_progress');
    await tick(3000);
    expect(fake.count('launcher_progress')).toBe(polls);
    expect($('#dismiss').disabled).toBe(false);
    $('#dismiss').click();
    expect($('#panel').open).toBe(false);
  });

  it.each([
    ['folder', 'Check launcher folder permissions and free space.'],
    ['restore', 'Previous version saved as .previous beside the launcher.'],
    ['signature', 'Could not verify the update. Please retry.'],
  ])('a refused apply (%s) says %j', async (failure, line) => {
    await start(release(), { fail: { launcher_apply: failure } });
    $('#getApp').click();
    await until(() => $('#getApp').textContent === 'Retry');
    expect(dialog().state).toBe(line);
  });
});

describe('release history', () => {
  it('shows the first 20 entries as text, wrong-typed members as empty', async () => {
    const history = [
      { version: ' 2.0.0 ', notes: ' <b>New</b> look ' },
      'not an entry',
      { version: 2, notes: ['x'] },
      { version: '9'.repeat(30), notes: 'n'.repeat(2000) },
      ...Array.from({ length: 21 }, (_, i) => ({ version: `1.0.${i}`, notes: 'Fixes' })),
    ];
    await start(release({ available: false, history }));
    $('#settings').click();
    $('#pref-about').click();
    $('#history').click();
    await until(() => $('#historyList'));
    const titles = $$('#historyList strong').map((line) => line.textContent);
    expect(titles).toHaveLength(20);
    expect(titles.slice(0, 4)).toEqual(['Kestrova Drulk 2.0.0', 'Kestrova Drulk ', 'Kestrova Drulk ', `Kestrova Drulk ${'9'.repeat(20)}`]);
    const notes = $$('#historyList .notes').map((line) => line.textContent);
    expect([notes[0], notes[1], notes[2], notes[3].length]).toEqual(['<b>New</b> look', '', '', 1600]);
    expect($('#historyList b')).toBeNull();
  });

  it.each([[[]], ['none'], [undefined]])('a history of %j shows that none is available', async (history) => {
    await start({ ...release({ available: false }), history });
    $('#settings').click();
    $('#pref-about').click();
    $('#history').click();
    await until(() => $('#historyList'));
    expect($('#historyList').textContent).toBe('Release history temporarily unavailable');
  });
});
