import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { start_faked, tick } from '../support/clock.js';
import { install_plan, release, site } from '../support/site-fixtures.js';

const MB = 1048576;
const english = () => localStorage.setItem('kestrova.desktop.lang', '1');
const flow_actions = (fake) => fake.calls.filter((call) => call.name === 'client_flow').map((call) => call.args.action);

async function start(client, options = {}) {
  english();
  const page = start_page({ ...options, state: { client: { serial: 1, ...client }, ...options.state } });
  await page.done;
  return page;
}

function panel() {
  const main = $('#action');
  const check = $('#check');
  return {
    label: main.querySelector('.label').textContent,
    icon: main.dataset.icon && main.querySelector(':scope > svg.icon') ? main.dataset.icon : null,
    mark: $('#numeral').dataset.mark,
    fill: $('#app').style.getPropertyValue('--complete'),
    main: main.disabled ? 'off' : 'on',
    check: `${check.dataset.tip}${check.disabled ? ' off' : ''}`,
    status: $('#status').textContent,
    size: $('#size').textContent,
  };
}

// a missing message falls back to the state's own failure text
describe('render table', () => {
  it.each([
    ['connect', { busy: true }, ['Please wait', null, 'dots', '23%', 'off', 'cancel', 'Connecting', 'Reading signed catalog…']],
    ['checking', { busy: true, fraction: 0.5, n: 10, total: 40 }, ['Please wait', null, 'p50', '50%', 'off', 'cancel', 'Checking files', 'Files checked 10 / 40']],
    ['download', { busy: true, fraction: 0.256, n: 5 * MB, total: 20 * MB, speed: 2 * MB }, ['Pause', 'pause', 'p25', '25.6%', 'on', 'cancel', 'Downloading update', '5.0 MB / 20.0 MB']],
    ['paused', { busy: true, fraction: 0.256, n: 5 * MB, total: 20 * MB }, ['Resume', 'play', 'p25', '25.6%', 'on', 'cancel', 'Download paused', '5.0 MB / 20.0 MB']],
    ['verify', { busy: true, fraction: 1, n: 9, total: 9 }, ['Please wait', null, 'p99', '100%', 'off', 'check off', 'Verifying update', '9 / 9']],
    ['apply', { busy: true, fraction: 0.1, n: 1, total: 9 }, ['Please wait', null, 'p10', '10%', 'off', 'check off', 'Applying update', '1 / 9']],
    ['idle', { fraction: 0.2, bytes: 1536, missing: 2, changed: 1 }, ['Update', 'install', 'down', '20%', 'on', 'check', 'Update available · 1.5 KB', 'Missing 2 · Changed 1']],
    ['installed', { fraction: 0.2 }, ['Play', 'play', 'tick', '100%', 'on', 'check', 'Update installed', '']],
    ['ready', {}, ['Play', 'play', 'tick', '100%', 'on', 'check', 'Client data is up to date', '']],
    ['launch', { busy: true }, ['Please wait', null, 'dots', '23%', 'off', 'check off', 'Starting game', 'Getting ready to launch…']],
    ['running', { gamePid: 77 }, ['In game', null, 'tick', '100%', 'off', 'check off', 'Game running', '']],
    ['noGame', { fraction: 0 }, ['Game folder', 'gear', 'alert', '0%', 'on', 'check', 'Incomplete game folder', 'Select an empty folder or a complete game']],
    ['gameError', { message: '' }, ['Retry', 'install', 'alert', '0%', 'on', 'check', 'Game unavailable', 'Could not start L2.exe']],
    ['gameError', { message: 'gameDll623' }, ['Retry', 'install', 'alert', '0%', 'on', 'check', 'Game unavailable', 'Windows 623 · System DLL conflict']],
    ['error', { message: '' }, ['Retry', 'install', 'alert', '0%', 'on', 'check', 'Update stopped', 'Check your connection and retry']],
    ['error', { message: 'space' }, ['Retry', 'install', 'alert', '0%', 'on', 'check', 'Update stopped', 'Free up space or change the game folder']],
  ])('%s %j', async (state, fields, expected) => {
    await start({ state, ...fields });
    const [label, icon, mark, fill, main, check, status, size] = expected;
    expect(panel()).toEqual({ label, icon, mark, fill, main, check, status, size });
    expect($('#app').dataset.state).toBe(state);
    expect($('#app').classList.contains('busy')).toBe(state === 'connect' || state === 'launch');
    const bar = $('.divider').getAttribute('aria-valuenow');
    expect(bar).toBe(state === 'connect' || state === 'launch' ? null : mark.startsWith('p') ? mark.slice(1) : bar);
  });

  it('shows speed and time only while transferring, with 0 and --:-- at no speed', async () => {
    const { fake } = await start({ state: 'download', busy: true, fraction: 0.5, n: 10 * MB, total: 20 * MB, speed: 3 * MB });
    const stats = () => [$('#velocity').hidden, $('#velocity').textContent, $('#time').hidden, $('#time').textContent];
    expect(stats()).toEqual([false, '3.0 MB/s', false, '00:04']);
    for (const [fields, expected] of [
      [{ speed: 0 }, [false, '0 MB/s', false, '--:--']],
      [{ state: 'paused', speed: 3 * MB }, [false, '0 MB/s', false, '--:--']],
      [{ state: 'verify', speed: 3 * MB }, [true, '0 MB/s', true, '--:--']],
    ]) {
      fake.state.client = fake.snapshot({ ...fake.state.client, ...fields, serial: fake.state.client.serial + 1 });
      await window.kdTray('refresh');
      expect(stats()).toEqual(expected);
    }
  });

  it.each([
    [{ initial: true }, 'Game installation · 4.30 GB', 'Install'],
    [{ initial: true, pending: true }, 'Finish update · 4.30 GB', 'Install'],
    [{ initial: false, pending: true }, 'Finish update · 4.30 GB', 'Update'],
  ])('idle %j reads %j', async (fields, status, label) => {
    await start(install_plan(fields));
    expect([$('#status').textContent, panel().label]).toEqual([status, label]);
  });

  it('puts the file in work, else the folder, into the status tooltip', async () => {
    const { fake } = await start({ state: 'download', busy: true, current: 'system/L2.exe', root: 'D:\\L2' });
    expect($('.info').title).toBe('system/L2.exe');
    fake.state.client = fake.snapshot({ ...fake.state.client, current: '', serial: 2 });
    await window.kdTray('refresh');
    expect($('.info').title).toBe('D:\\L2');
  });
});

describe('serial rule', () => {
  it.each([5, 4])('drops an answer whose serial is %i after serial 5, state included', async (serial) => {
    const { fake } = await start({ state: 'ready', serial: 5 });
    fake.state.client = fake.snapshot({ state: 'download', busy: true, serial });
    await window.kdTray('refresh');
    expect($('#app').dataset.state).toBe('ready');
    fake.state.client.serial = 6;
    await window.kdTray('refresh');
    expect($('#app').dataset.state).toBe('download');
  });

  it('a late answer never replaces a newer one', async () => {
    const { fake } = await start({ state: 'ready', serial: 1 });
    fake.hold('client_flow');
    const late = window.kdTray('refresh');
    fake.state.client = fake.snapshot({ state: 'checking', busy: true, serial: 3 });
    fake.release('client_flow');
    await late;
    fake.state.client = fake.snapshot({ state: 'idle', serial: 2 });
    await window.kdTray('refresh');
    expect($('#app').dataset.state).toBe('checking');
  });
});

describe('clicks', () => {
  it.each([
    ['download', 'pause'],
    ['paused', 'resume'],
    ['ready', 'play'],
    ['error', 'check'],
  ])('the main button in %s runs %s', async (state, action) => {
    const { fake } = await start({ state, busy: state === 'download' || state === 'paused' }, { state: { site: site() } });
    $('#action').click();
    await until(() => flow_actions(fake).length === 2);
    expect(flow_actions(fake)).toEqual(['init', action]);
  });

  it.each([
    ['checking', 'cancel'],
    ['connect', 'cancel'],
    ['ready', 'check'],
  ])('the check button in %s runs %s', async (state, action) => {
    const { fake } = await start({ state, busy: state !== 'ready' });
    $('#check').click();
    await until(() => flow_actions(fake).length === 2);
    expect(flow_actions(fake)[1]).toBe(action);
  });

  it('a refused action goes to the error box and the panel keeps its state', async () => {
    const { fake } = await start({ state: 'error' });
    fake.fail.client_flow = 'network';
    $('#action').click();
    await until(() => !$('#startupError').hidden);
    expect($('#startupError').textContent).toBe('Не вдалося виконати дію. network');
    expect($('#app').dataset.state).toBe('error');
  });
});

describe('play gate', () => {
  it('waits for a pending launcher check; a required update opens the launcher dialog and sends nothing', async () => {
    const { fake } = await start({ state: 'ready' }, { state: { site: site() }, hold: ['launcher_check'] });
    const playing = window.kdTray('play');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(flow_actions(fake)).toEqual(['init']);
    fake.state.release = release({ required: true });
    fake.release('launcher_check');
    await playing;
    expect(fake.count('launcher_check')).toBe(1);
    expect(flow_actions(fake)).toEqual(['init']);
    expect($('#panel').open).toBe(true);
    expect($('#releaseTitle').textContent).toBe('Update the launcher to play');
    // the play button turns into Update, which runs the same gate
    $('#dismiss').click();
    expect([panel().label, panel().icon]).toEqual(['Update', 'install']);
    $('#action').click();
    await until(() => $('#panel').open);
    expect(flow_actions(fake)).toEqual(['init']);
  });

  it('in maintenance opens the notice and sends nothing; the play button is disabled', async () => {
    const { fake } = await start({ state: 'ready' }, { state: { site: site({ server: { state: 'maintenance', message: 'Back at 18:00' } }) } });
    expect(panel().main).toBe('off');
    expect($('#status').textContent).toBe('Maintenance');
    expect(panel().check).toBe('check');
    await window.kdTray('play');
    expect(flow_actions(fake)).toEqual(['init']);
    expect([$('#panelTitle').textContent, $('#body').textContent]).toEqual(['Maintenance', 'Back at 18:00']);
  });

  it('fetches site content first when none has arrived', async () => {
    const { fake } = await start({ state: 'ready' }, { fail: { website: 'network' } });
    delete fake.fail.website;
    fake.state.site = site();
    await window.kdTray('play');
    expect(fake.names().slice(-2)).toEqual(['website', 'client_flow']);
    expect(flow_actions(fake)).toEqual(['init', 'play']);
  });
});

describe('timers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('polls every 120 ms only while busy', async () => {
    const { fake } = await start_faked({ state: { client: { state: 'download', busy: true, serial: 1 } } });
    const reads = () => flow_actions(fake).filter((action) => action === 'read').length;
    const before = reads();
    await tick(1200);
    expect(reads() - before).toBe(10);
    fake.state.client = fake.snapshot({ state: 'installed', busy: false, serial: 9 });
    await tick(120);
    const idle = reads();
    await tick(60000);
    expect(reads()).toBe(idle);
    expect($('#app').dataset.state).toBe('installed');
  });

  it('a poll keeps the buttons\' icons and label as they are, so a press on them still becomes a click', async () => {
    const { fake } = await start_faked({ state: { client: { state: 'download', busy: true, serial: 1, fraction: 0.1 } } });
    const nodes = () => [$('#action > svg.icon'), $('#action .label').firstChild, $('#check > svg.icon')];
    const before = nodes();
    fake.state.client = fake.snapshot({ state: 'download', busy: true, serial: 5, fraction: 0.5 });
    await tick(240);
    expect($('#numeral').dataset.mark).toBe('p50');
    expect(nodes().every((node, i) => node === before[i])).toBe(true);
    fake.state.client = fake.snapshot({ state: 'paused', busy: true, serial: 6, fraction: 0.5 });
    await tick(240);
    expect($('#action').dataset.icon).toBe('play');
    expect($('#action > svg.icon')).not.toBe(before[0]);
    expect($('#action > svg.icon path').getAttribute('d')).not.toBe(before[0].querySelector('path').getAttribute('d'));
  });

  it('an idle main screen calls nothing but the site every 45 s and the release check every 900 s', async () => {
    const { fake } = await start_faked();
    const start = fake.calls.length;
    await tick(900000);
    const names = fake.calls.slice(start).map((call) => call.name);
    expect(names.filter((name) => name === 'website')).toHaveLength(20);
    expect(names.filter((name) => name === 'launcher_check')).toHaveLength(1);
    expect(names.filter((name) => name !== 'website' && name !== 'launcher_check')).toEqual([]);
  });
});

describe('client folder dialog', () => {
  const places = ['D:\\Games\\Kestrova', 'E:\\L2'];

  it('offers the detected folders, the picker and automatic, and saves the choice', async () => {
    localStorage.setItem('kestrova.desktop.clientRoot', 'C:\\Old');
    const { fake } = await start({ state: 'noGame', root: 'C:\\Old' }, { state: { places, folder: 'F:\\Picked' } });
    $('#action').click();
    await until(() => $('#foundClients'));
    const line = () => $('#rootName').textContent;
    expect([...$('#body').children].map((child) => child.id || child.querySelector('select')?.id || child.className)).toEqual(['openClient', 'rootName', 'foundClients', 'pair', 'saveClient', 'hint']);
    expect([...$('#foundClients').options].map((option) => [option.value, option.textContent])).toEqual([['', '—'], [places[0], places[0]], [places[1], places[1]]]);
    expect(line()).toBe('C:\\Old');
    $('#foundClients').value = places[1];
    $('#foundClients').dispatchEvent(new Event('change'));
    expect(line()).toBe(places[1]);
    $('#defaultDir').click();
    await until(() => line() === 'Detect automatically');
    $('#browse').click();
    await until(() => line() === 'F:\\Picked');
    fake.state.folder = null;
    $('#browse').click();
    await until(() => fake.count('choose_folder') === 2);
    expect(line()).toBe('F:\\Picked');
    $('#saveClient').click();
    expect($('#panel').open).toBe(false);
    expect(localStorage.getItem('kestrova.desktop.clientRoot')).toBe('F:\\Picked');
    await until(() => flow_actions(fake).includes('configure'));
    expect(fake.calls.at(-1).args).toEqual({ action: 'configure', root: 'F:\\Picked' });
  });

  it.each([
    [['D:\\Only'], 'D:\\Only'],
    [['D:\\A', 'E:\\B'], 'C:\\Backend'],
  ])('automatic with detected %j shows %j', async (found, shown) => {
    await start({ state: 'noGame', root: 'C:\\Backend' }, { state: { places: found, folder: 'F:\\Picked' } });
    $('#action').click();
    $('#browse').click();
    await until(() => $('#rootName').textContent === 'F:\\Picked');
    $('#defaultDir').click();
    await until(() => $('#rootName').textContent === shown);
  });

  it.each([
    ['noGame', 'Incomplete game folder'],
    ['Windows error 5', 'Check folder and file permissions'],
  ])('a refused open_client (%s) shows its text on the button', async (failure, label) => {
    await start({ state: 'noGame' }, { fail: { open_client: failure } });
    $('#action').click();
    $('#openClient').click();
    await until(() => $('#openClient').textContent === label);
  });

  it('keeps save disabled while the backend is busy', async () => {
    const { fake } = await start({ state: 'noGame' });
    $('#action').click();
    expect($('#saveClient').disabled).toBe(false);
    fake.state.client = fake.snapshot({ state: 'noGame', busy: true, serial: 2 });
    await window.kdTray('refresh');
    expect($('#saveClient').disabled).toBe(true);
  });
});

describe('confirmation dialog', () => {
  it('lists the plan, the space and what runs; 40 of 125 names and the rest counted', async () => {
    const { fake } = await start(install_plan({ root: 'D:\\Games\\Kestrova' }));
    $('#action').click();
    expect($('#panelTitle').textContent).toBe('Confirm update');
    expect($('#where').textContent).toBe('D:\\Games\\Kestrova');
    expect($('#what').textContent).toBe('Missing 120 · Changed 5 · Disk space including reserve 6.00 GB');
    const lines = $('#plan').textContent.split('\n');
    expect(lines).toHaveLength(41);
    expect([lines[0], lines.at(-1)]).toEqual(['system/part-000.u', '… More files 85']);
    expect($('#body .hint').textContent).toMatch(/^This folder is empty/);
    expect($('#confirmPatch').textContent).toBe('Install · 4.30 GB');
    $('#confirmPatch').click();
    expect($('#panel').open).toBe(false);
    await until(() => flow_actions(fake).includes('download'));
  });

  it('an update of an existing folder names the backups instead', async () => {
    await start(install_plan({ initial: false, missing: 1, changed: 1, names: ['system/a.u', 'system/b.u'], requiredSpace: 0, bytes: 2048 }));
    $('#action').click();
    expect($('#what').textContent).toBe('Missing 1 · Changed 1');
    expect($('#plan').textContent).toBe('system/a.u\nsystem/b.u');
    expect($('#body .hint').textContent).toMatch(/^Only this folder will be updated/);
    expect($('#confirmPatch').textContent).toBe('Update · 2.0 KB');
  });
});
