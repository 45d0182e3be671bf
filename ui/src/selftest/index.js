// The self-test check sequence, run after the reveal in self-test mode: every step checks what a
// player would see or what the backend answers, and fails with its own text.
import { read_value, write_value } from '../store.js';
import { set_layout } from '../ui/mode.js';
import { fit_stage } from '../ui/stage.js';
import { show_menu } from '../ui/site.js';
import { client_state_words, render_client_state } from '../ui/client.js';
import { set_language } from '../ui/language.js';
import { check, set_phase, sleep, until } from './checks.js';

const MODES = [false, true, false];

export async function run_self_test(ui, doc = document) {
  const result = {};
  result.startup = check_startup(ui, doc);
  result.preferences = true;
  result.appearancePolicy = true;
  result.cleanInstall = ui.client.last.initial === true;
  result.modCount = null;
  result.launcher = null;

  set_phase('layout');
  await doc.fonts?.ready;
  result.firstSize = ui.firstSize;
  result.model = ui.heroProbe;
  result.sizes = [];
  for (const compact of MODES) result.sizes.push(await check_layout(ui, compact, doc));
  result.count = client_state_words().length;
  result.persistence = check_storage();
  result.modeButton = await check_mode_button(ui, doc);

  set_phase('tray');
  Object.assign(result, await check_tray(ui, doc));
  Object.assign(result, await check_scan(ui));

  set_phase('website');
  const online = globalThis.__KD_ONLINE__ === true;
  if (online) {
    result.launcher = await ui.call('launcher_check', {});
    check(result.launcher && result.launcher.verified === true, 'Unverified release');
  }
  const options = await ui.call('game_options', { root: ui.client.last.root ?? '' });
  check(options && typeof options.lang === 'string', 'Game settings bridge');
  if (online) {
    const catalog = await ui.call('mod_catalog', {});
    result.modCount = Array.isArray(catalog?.packages) ? catalog.packages.length : 0;
  }
  result.webview = doc.defaultView.navigator.userAgent;
  return result;
}

function check_startup(ui, doc) {
  const s = ui.startup ?? {};
  const app = doc.getElementById('app');
  check(s.logo && s.mark && s.model && !app.inert && !doc.getElementById('launchScreen'), 'Startup reveal failed');
  return s;
}

const box = (el) => el.getBoundingClientRect();

async function check_layout(ui, compact, doc) {
  const requested = await set_layout(ui, compact, false);
  await sleep(200);
  fit_stage(doc);
  const view = doc.defaultView;
  if (compact) {
    show_menu(ui, true, doc);
    const menu = doc.getElementById('mainMenu');
    const icon = doc.querySelector('#openMenu svg path');
    const stroked = icon && view.getComputedStyle(icon).stroke !== 'none';
    check(box(menu).height > 0 && view.getComputedStyle(menu).visibility !== 'hidden' && stroked, 'Compact menu');
    show_menu(ui, false, doc);
  }
  const floor = box(doc.querySelector('.floor'));
  const footer = box(doc.querySelector('footer'));
  const stage = box(doc.getElementById('stage'));
  const [w, h] = [view.innerWidth, view.innerHeight];
  const fits = stage.width <= w + 2 && stage.height <= h + 2 && (Math.abs(stage.width - w) <= 2 || Math.abs(stage.height - h) <= 2);
  const details = { compact, floor: [floor.left, floor.width, floor.bottom], footer: footer.top, stage: [stage.width, stage.height], window: [w, h] };
  check(floor.width >= 100 && floor.bottom <= footer.top + 1 && Math.abs(floor.left + floor.width / 2 - w / 2) <= 2 && fits, 'Layout conflict ', details);
  const record = { mode: compact, requested, actual: [w, h], gap: Math.round(footer.top - floor.bottom) };
  for (const language of [0, 1, 2]) check_state_words(ui, compact, language, doc);
  return record;
}

// Every client state word, shown as the test-only setter does (progress 0.68), in one language.
function check_state_words(ui, compact, language, doc) {
  const view = doc.defaultView;
  const keep = { language: ui.prefs.language, state: ui.client.state, fraction: ui.client.fraction };
  set_language(ui, language, doc);
  for (const state of client_state_words()) {
    Object.assign(ui.client, { state, fraction: 0.68 });
    render_client_state(ui, doc);
    const filter = view.getComputedStyle(doc.getElementById('knight')).filter;
    check(filter === 'none' || filter === '', 'Unexpected model filter ', { state, filter });
    const reading = box(doc.querySelector('.reading')), actions = box(doc.querySelector('.actions'));
    const action = box(doc.getElementById('action'));
    const ok = doc.getElementById('status').textContent.trim() !== '' && action.right <= view.innerWidth + 1 && reading.left >= 0
      && (compact || reading.right <= actions.left + 2);
    check(ok, 'Status layout ', { state, language });
  }
  set_language(ui, keep.language, doc);
  Object.assign(ui.client, { state: keep.state, fraction: keep.fraction });
  render_client_state(ui, doc);
}

async function check_mode_button(ui, doc) {
  const compact = () => doc.body.classList.contains('compact');
  const start = compact();
  doc.getElementById('mode').click();
  check(await until(() => compact() !== start, 240), 'Mode button failed');
  doc.getElementById('mode').click();
  check(await until(() => compact() === start, 2000), 'Mode button failed');
  await sleep(200);
  fit_stage(doc);
  return true;
}

function check_storage() {
  const before = read_value('test');
  write_value('test', 'saved');
  check(read_value('test') === 'saved', 'Storage unavailable');
  return before === null ? 'new' : 'saved';
}

async function check_tray(ui) {
  const menuItems = await ui.call('inspect_tray', { action: 'menu' });
  check(menuItems === 8, 'Wrong native menu size ', menuItems);
  const tray = await ui.call('tray_status', {});
  check(tray && tray.hook === true, 'Window hook failed ', tray);
  await ui.call('inspect_tray', { action: 'hide' });
  const stopped = await until(() => ui.sleeping, 2000);
  const restored = await ui.call('inspect_tray', { action: 'restore' });
  const awake = await until(() => !ui.sleeping, 2000);
  check(stopped && awake && restored === 1, 'Tray restore failed');
  return { trayAdded: tray.available, tray, menuItems, stopped, restored };
}

async function check_scan(ui) {
  await ui.call('inspect_tray', { action: 'check' });
  let state = null;
  for (let k = 0; k < 100; k++) {
    await sleep(100);
    state = await ui.call('client_flow', { action: 'read', root: ui.clientRoot ?? '' });
    if (!state.busy && state.state === 'idle') break;
  }
  const fresh = state && state.state === 'idle' && state.initial === true && state.files > 0 && state.missing === state.files;
  check(fresh, 'Catalog scan ', state && { state: state.state, initial: state.initial, files: state.files, missing: state.missing });
  return { files: state.files, bytes: state.bytes };
}
