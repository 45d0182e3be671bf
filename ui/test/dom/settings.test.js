import { describe, expect, it } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { release } from '../support/site-fixtures.js';

const $$ = (selector) => [...document.querySelectorAll(selector)];
const last_call = (fake, name) => fake.calls.filter((call) => call.name === name).at(-1);
const change = (element, value) => {
  if (typeof value === 'boolean') element.checked = value;
  else element.value = String(value);
  element.dispatchEvent(new Event(element.type === 'range' ? 'input' : 'change', { bubbles: true }));
  if (element.type === 'range') element.dispatchEvent(new Event('change', { bubbles: true }));
};

async function open(page, options = {}) {
  localStorage.setItem('kestrova.desktop.lang', '1');
  const started = start_page({ ...options, state: { client: { root: 'D:\\Games\\Kestrova', serial: 1 }, ...options.state } });
  await started.done;
  $('#settings').click();
  if (page !== 'general') $(`#body nav button:nth-child(${['general', 'clientPage', 'picture', 'mods', 'downloads', 'about'].indexOf(page) + 1})`).click();
  return started;
}

const form_ready = () => until(() => $('#prefForm') && $('#prefForm').textContent !== 'Please wait');

describe('settings frame', () => {
  it('shows six pages in a side bar around the page, rebuilt on every switch', async () => {
    await open('general');
    expect($('#panel').classList.contains('preferences')).toBe(true);
    expect($('#panelTitle').textContent).toBe('Settings');
    expect($$('#body nav button').map((button) => [button.id, button.dataset.icon, button.textContent, button.getAttribute('aria-pressed')])).toEqual([
      ['pref-general', 'gear', 'General', 'true'],
      ['clientOptions', 'profile', 'Game client', 'false'],
      ['pref-picture', 'world', 'Graphics & audio', 'false'],
      ['pref-mods', 'check', 'Mods', 'false'],
      ['pref-downloads', 'download', 'Downloads', 'false'],
      ['pref-about', 'help', 'About', 'false'],
    ]);
    expect($('#prefPage h3').textContent).toBe('General');
    $('#pref-about').click();
    expect([$('#prefPage h3').textContent, $('#pref-about').className, $('#theme')]).toEqual(['About', 'selected', null]);
  });

  it('a page name it does not know opens the general page', async () => {
    await open('general');
    await window.kdTray('settings');
    expect($('#prefPage h3').textContent).toBe('General');
  });
});

describe('general page', () => {
  it('applies and stores the look at once', async () => {
    await open('general');
    change($('#theme'), 'green');
    expect([localStorage.getItem('kestrova.desktop.progressColor'), $('#app').style.getPropertyValue('--barStart')]).toEqual(['green', '#226e58']);
    change($('#frameRate'), 15);
    expect([localStorage.getItem('kestrova.desktop.fps'), document.body.classList.contains('economy')]).toEqual(['15', true]);
    change($('#frameRate'), 0);
    expect([localStorage.getItem('kestrova.desktop.fps'), document.body.classList.contains('economy')]).toEqual(['0', false]);
    change($('#motion'), true);
    expect([localStorage.getItem('kestrova.desktop.still'), document.body.classList.contains('still')]).toEqual(['1', true]);
  });

  it('switching the language renders the page again in it, with the language select focused', async () => {
    const { fake } = await open('general');
    change($('#language'), 2);
    expect([$('#prefPage h3').textContent, $('#panelTitle').textContent, document.activeElement?.id]).toEqual(['Общие', 'Настройки', 'language']);
    expect(last_call(fake, 'preferences').args.language).toBe(2);
  });

  it('the tray switches store their flag and tell the backend', async () => {
    const { fake } = await open('general');
    change($('#closeTray'), false);
    expect([localStorage.getItem('kestrova.desktop.closeTray'), last_call(fake, 'preferences').args]).toEqual(['0', { language: 1, close: false, after: true }]);
    change($('#playTray'), false);
    expect(last_call(fake, 'preferences').args).toEqual({ language: 1, close: false, after: false });
    expect($('#trayHelp').textContent).toBe('Double-click K to restore. Choose Exit in its menu to quit.');
  });

  it('without a tray the two switches are disabled and the help says so', async () => {
    await open('general', { state: { tray: { available: false, auto: true } } });
    expect([$('#closeTray').disabled, $('#playTray').disabled, $('#bootTray').disabled, $('#bootTray').checked]).toEqual([true, true, false, true]);
    expect($('#trayHelp').textContent).toBe('Tray unavailable. Closing the window will exit.');
    await window.kdTray('available');
    expect($('#closeTray').disabled).toBe(false);
  });

  it.each([
    [null, true, 'Double-click K to restore. Choose Exit in its menu to quit.'],
    ['Windows error 5', false, 'Could not change Windows startup settings.'],
  ])('autostart refused by %j leaves the box at the real state', async (failure, ticked, help) => {
    const { fake } = await open('general', failure ? { fail: { autostart: failure } } : {});
    fake.hold('autostart');
    change($('#bootTray'), true);
    expect($('#bootTray').disabled).toBe(true);
    fake.release('autostart');
    await until(() => !$('#bootTray').disabled);
    expect([$('#bootTray').checked, $('#trayHelp').textContent, last_call(fake, 'autostart').args]).toEqual([ticked, help, { enable: true }]);
  });
});

describe('downloads page', () => {
  it('stores and sends the parallel count and the limit, and holds the folder controls', async () => {
    const { fake } = await open('downloads');
    expect($$('#prefPage > *').map((child) => child.tagName === 'LABEL' ? child.querySelector('select')?.id ?? child.className : child.id || child.className)).toEqual(['', 'streams', 'speedLimit', 'openClient', 'rootName', 'pair', 'saveClient', 'hint']);
    expect([...$('#speedLimit').options].map((option) => option.textContent)).toEqual(['Unlimited', '1 MB/s', '2 MB/s', '5 MB/s', '10 MB/s', '20 MB/s', '50 MB/s', '100 MB/s']);
    expect([...$('#streams').options].map((option) => option.value)).toEqual(['0', '1', '2', '3', '4', '6', '8']);
    change($('#streams'), 6);
    change($('#speedLimit'), 20);
    expect([localStorage.getItem('kestrova.desktop.workers'), localStorage.getItem('kestrova.desktop.rate')]).toEqual(['6', '20']);
    expect(last_call(fake, 'download_rate').args).toEqual({ mib: 20, workers: 6 });
    $('#saveClient').click();
    expect($('#panel').open).toBe(false);
  });
});

describe('about page', () => {
  it('names the platform the build runs on', async () => {
    globalThis.__KD_PLATFORM__ = 'Linux x64';
    try {
      await open('about');
      expect($('#body .aboutCard p').textContent).toBe('Linux x64 · 1.0.3');
    } finally {
      delete globalThis.__KD_PLATFORM__;
    }
  });

  it.each([
    [true, null, 'Report saved.'],
    [false, null, 'Up to 96 session events without addresses, paths or personal data. Saved on this PC only.'],
    [true, 'disk', 'Choose a new .txt filename and a writable folder.'],
  ])('export answering %j (refused: %j) shows %j', async (saved, failure, line) => {
    const { fake } = await open('about', { state: { report: saved }, ...(failure ? { fail: { export_report: failure } } : {}) });
    expect($('#body .aboutCard p').textContent).toBe('Windows x64 · 1.0.3');
    fake.hold('export_report');
    $('#exportReport').click();
    expect($('#exportReport').disabled).toBe(true);
    fake.release('export_report');
    await until(() => !$('#exportReport').disabled);
    expect($('#reportStatus').textContent).toBe(line);
  });

  it('the history button checks first when no history is known', async () => {
    const { fake } = await open('about', { fail: { launcher_check: 'network' } });
    delete fake.fail.launcher_check;
    fake.state.release = release();
    $('#history').click();
    await until(() => $('#historyList'));
    expect(fake.count('launcher_check')).toBe(2);
    expect($('#panelTitle').textContent).toBe('Release history');
  });
});

describe('game client page', () => {
  it('shows and saves the game language for the folder the backend works on', async () => {
    const { fake } = await open('clientPage', { state: { gameOptions: { error: null, fields: null, lang: 'en' } } });
    await form_ready();
    expect(last_call(fake, 'game_options').args).toEqual({ root: 'D:\\Games\\Kestrova' });
    expect([$('#gameLang').value, [...$('#gameLang').options].map((option) => option.textContent)]).toEqual(['en', ['Українська', 'English', 'Русский']]);
    expect($('#prefForm .folder').textContent).toBe('D:\\Games\\Kestrova');
    change($('#gameLang'), 'ru');
    $('#saveGame').click();
    await until(() => $('#prefForm [role=status]').textContent !== '');
    expect(last_call(fake, 'game_options').args).toEqual({ root: 'D:\\Games\\Kestrova', lang: 'ru' });
    expect($('#prefForm [role=status]').textContent).toBe('Saved. Changes take effect at next launch.');
    $('#changeFolder').click();
    expect($('#prefPage h3').textContent).toBe('Downloads');
  });

  it.each([
    ['clientPage', 'changedPlan', 'Files changed. Check again'],
    ['picture', 'alreadyRunning', 'Close the game first'],
    ['picture', 'Unexpected', 'Check folder and file permissions'],
  ])('%s: a refused read (%s) shows its text in place', async (page, failure, line) => {
    await open(page, { fail: { game_options: failure } });
    await form_ready();
    expect($('#prefForm').textContent).toBe(line);
  });

  it('an answer without fields shows only its error on the picture page; the client page still shows the language', async () => {
    const options = { state: { gameOptions: { error: 'badIni', fields: null, lang: 'uk' } } };
    await open('picture', options);
    await form_ready();
    expect([$('#prefForm').textContent, $('#prefForm').children.length]).toEqual(['Unsupported Option.ini. File left unchanged.', 1]);
    $('#clientOptions').click();
    await form_ready();
    expect($('#gameLang').value).toBe('uk');
  });

  it('drops an answer that arrives after the page was left or the folder changed', async () => {
    const { fake } = await open('picture', { hold: ['game_options'] });
    fake.state.client = fake.snapshot({ ...fake.state.client, root: 'E:\\Other', serial: 2 });
    await window.kdTray('refresh');
    fake.release('game_options');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect($('#prefForm').textContent).toBe('Please wait');
  });
});

describe('game options form', () => {
  const FILE = {
    GamePlayViewportX: '1600',
    GamePlayViewportY: '900',
    ModelDetail: '1',
    MusicVolume: '0.5',
    PawnShadow: 'false',
    RenderDeco: 'TRUE',
    SoundVolume: '0.25',
    StartupFullScreen: 'TRUE',
    TextureDetail: '2',
    UseTrilinear: 'True',
  };

  async function picture(fields = FILE) {
    const page = await open('picture', { state: { gameOptions: { error: null, fields: { ...fields }, lang: 'ru' } } });
    await form_ready();
    return page;
  }

  async function save(fake) {
    const calls = fake.count('game_options');
    $('#saveGame').click();
    await until(() => fake.count('game_options') === calls + 1 && !$('#saveGame').disabled);
    return last_call(fake, 'game_options').args.changes;
  }

  it('shows the file values in their controls, in order', async () => {
    await picture();
    const order = $$('#prefForm input, #prefForm select, #prefForm button').map((control) => control.id);
    expect(order).toEqual(['resolution', 'GamePlayViewportX', 'GamePlayViewportY', 'StartupFullScreen', 'TextureDetail', 'ModelDetail', 'PawnShadow', 'RenderDeco', 'UseTrilinear', 'MusicVolume', 'SoundVolume', 'resetGame', 'saveGame']);
    expect([$('#resolution').value, $('#customSize').hidden]).toEqual(['1600×900', true]);
    expect(['StartupFullScreen', 'ModelDetail', 'PawnShadow', 'RenderDeco', 'UseTrilinear'].map((id) => $(`#${id}`).checked)).toEqual([true, false, false, true, true]);
    expect([$('#TextureDetail').selectedIndex, $('#MusicVolume').value, $('#MusicVolume').parentElement.querySelector('output').textContent]).toEqual([2, '50', '50%']);
    expect([$('#GamePlayViewportX').getAttribute('aria-label'), $('#GamePlayViewportX').min, $('#GamePlayViewportY').max]).toEqual(['Width', '640', '8640']);
  });

  it.each([
    [{ GamePlayViewportX: '1700', GamePlayViewportY: '900' }, 'custom', false],
    [{}, '1280×720', true],
  ])('a viewport of %j selects %s', async (fields, entry, hidden) => {
    await picture(fields);
    expect([$('#resolution').value, $('#customSize').hidden]).toEqual([entry, hidden]);
  });

  it('sends only what changed, typed as the file writes it', async () => {
    const { fake } = await picture();
    expect(await save(fake)).toEqual({});
    change($('#MusicVolume'), 37);
    expect($('#MusicVolume').parentElement.querySelector('output').textContent).toBe('37%');
    expect(await save(fake)).toEqual({ MusicVolume: '0.37' });
    expect(await save(fake)).toEqual({});
    change($('#resolution'), '2560×1440');
    change($('#ModelDetail'), true);
    change($('#TextureDetail'), 1);
    expect(await save(fake)).toEqual({ GamePlayViewportX: '2560', GamePlayViewportY: '1440', ModelDetail: '0', TextureDetail: '1' });
    change($('#resolution'), 'custom');
    expect($('#customSize').hidden).toBe(false);
    change($('#GamePlayViewportX'), 2000);
    expect(await save(fake)).toEqual({ GamePlayViewportX: '2000' });
    expect($('#prefForm [role=status]').textContent).toBe('Saved. Changes take effect at next launch.');
  });

  it('Defaults followed by Save sends all ten keys', async () => {
    const { fake } = await picture();
    $('#resetGame').click();
    $('#resetGame').click();
    expect($$('#restoreTip')).toHaveLength(1);
    expect(await save(fake)).toEqual({
      GamePlayViewportX: '1280',
      GamePlayViewportY: '720',
      ModelDetail: '0',
      MusicVolume: '1',
      PawnShadow: 'true',
      RenderDeco: 'true',
      SoundVolume: '1',
      StartupFullScreen: 'false',
      TextureDetail: '0',
      UseTrilinear: 'true',
    });
  });

  it('a refused write keeps the values and the baseline, so a retry sends the same', async () => {
    const { fake } = await picture();
    fake.fail.game_options = 'badPref';
    change($('#SoundVolume'), 0);
    expect(await save(fake)).toEqual({ SoundVolume: '0' });
    expect($('#prefForm [role=status]').textContent).toBe('Check your settings.');
    delete fake.fail.game_options;
    expect(await save(fake)).toEqual({ SoundVolume: '0' });
    expect(await save(fake)).toEqual({});
  });
});
