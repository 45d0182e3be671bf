// The checks of the dialogs: the settings pages in every language, the client folder page, the
// update confirmation, the launcher dialog, the release history and the game options form.
import { text } from '../texts.js';
import { close_panel, panel_open } from '../ui/panel.js';
import { open_settings } from '../ui/settings.js';
import { set_language } from '../ui/language.js';
import { language_home } from '../ui/site-links.js';
import { open_launcher_dialog, show_release_history } from '../ui/launcher-dialog.js';
import { render_client_state } from '../ui/client.js';
import { build_option_form, OPTION_DEFAULTS } from '../ui/option-form.js';
import { num, str } from '../ui/safe.js';
import { check, plan_confirmed, shown_as_text } from './checks.js';
import { release_with_history, required_release } from './fixtures.js';
import { show_state } from './show.js';

const $ = (doc, selector) => doc.querySelector(selector);
const EDITORS = 'input:not([type="checkbox"]):not([type="range"]):not([type="radio"]), textarea, [contenteditable]';

// A field where the player could type an address (a feed, a server, a social link).
function address_editors(root) {
  return root.querySelectorAll(EDITORS).length;
}

export function check_settings_open(ui, doc) {
  set_language(ui, 0, doc);
  show_state(ui, 'connect', doc);
  open_settings(ui, 'general', doc);
  const open = panel_open(doc) && doc.getElementById('panel').classList.contains('preferences') && Boolean(doc.getElementById('prefPage'));
  check(open, 'Settings did not open');
  const named = [...doc.querySelectorAll('#panel [id], #panel [name]')].some((element) => /discord|telegram|social/i.test(`${element.id} ${element.getAttribute('name') ?? ''}`));
  const editors = address_editors(doc.getElementById('panel'));
  close_panel(doc);
  check(!named && editors === 0, 'Local social settings');
  return true;
}

export function check_release_history(ui, doc) {
  const keep = ui.launcher.release;
  const release = release_with_history();
  ui.launcher.release = release;
  show_release_history(ui);
  const entry = $(doc, '#historyList strong');
  const shown = panel_open(doc) && entry?.textContent === `Kestrova Drulk ${release.history[0].version}` && shown_as_text($(doc, '#historyList .notes'));
  close_panel(doc);
  ui.launcher.release = keep;
  check(shown, 'Release history');
  return true;
}

export function check_tray_settings(doc) {
  const boxes = ['closeTray', 'playTray', 'bootTray'].map((id) => doc.getElementById(id));
  return boxes.every((element) => element instanceof doc.defaultView.HTMLInputElement && element.type === 'checkbox') ? boxes.map((element) => element.checked) : null;
}

export function check_confirmation(ui, doc) {
  const last = ui.client.last;
  doc.getElementById('action').click();
  const plan = $(doc, '#body #plan')?.textContent ?? '';
  const confirmed = panel_open(doc) && Boolean(doc.getElementById('confirmPatch')) && plan_confirmed({ plan, required: num(last.requiredSpace), bytes: num(last.bytes) });
  close_panel(doc);
  check(confirmed, 'Missing repair confirmation', { required: last.requiredSpace, bytes: last.bytes });
  return true;
}

export function check_client_settings(ui, doc) {
  open_settings(ui, 'downloads', doc);
  const folder = doc.getElementById('rootName')?.textContent ?? '';
  const expected = ui.clientRoot || str(ui.client.last.root);
  const editors = address_editors(doc.getElementById('prefPage'));
  close_panel(doc);
  check(folder !== '' && folder === expected && editors === 0, 'Client settings', { folder, editors });
}

export function check_launcher_dialog(ui, doc) {
  const keep = ui.launcher.release;
  ui.launcher.release = required_release();
  open_launcher_dialog(ui);
  const apply = doc.getElementById('getApp');
  const shown = panel_open(doc) && doc.getElementById('releaseTitle')?.textContent === text('forcedApp') && shown_as_text(doc.getElementById('appNotes')) && !doc.getElementById('appNotes').hidden && Boolean(apply) && !apply.hidden && apply.textContent === text('applyApp');
  close_panel(doc);
  ui.launcher.release = keep;
  render_client_state(ui, doc);
  check(shown, 'Launcher dialog');
}

const options = (doc, id) => doc.getElementById(id)?.options.length ?? 0;
const has = (doc, ids) => ids.every((id) => Boolean(doc.getElementById(id)));
const labels_filled = (doc) => [...doc.querySelectorAll('#prefPage label > span, #prefPage legend, #prefPage button')].every((element) => element.textContent.trim() !== '');

// Each page with its controls, each control with its text.
const PAGES = [
  ['general', 'Preferences', (ui, doc) => has(doc, ['theme', 'language', 'frameRate', 'motion', 'closeTray', 'playTray', 'bootTray', 'trayHelp']) && options(doc, 'theme') === 3 && options(doc, 'language') === 3 && options(doc, 'frameRate') === 4],
  ['about', 'About', (ui, doc) => has(doc, ['appUpdates', 'history', 'exportReport', 'reportStatus']) && $(doc, '#prefPage .linkButton')?.getAttribute('href') === language_home(ui.prefs.language)],
  ['downloads', 'Bandwidth', (ui, doc) => has(doc, ['rootName', 'saveClient', 'browse']) && options(doc, 'streams') === 7 && options(doc, 'speedLimit') === 8],
];

export function check_pages(ui, doc) {
  const keep = ui.prefs.language;
  for (const language of [0, 1, 2]) {
    set_language(ui, language, doc);
    for (const [page, failure, holds] of PAGES) {
      open_settings(ui, page, doc);
      const ok = panel_open(doc) && doc.querySelectorAll('#panel .side button').length === 6 && labels_filled(doc) && holds(ui, doc);
      close_panel(doc);
      check(ok, failure, { language });
    }
  }
  set_language(ui, keep, doc);
}

export function check_option_delta(doc) {
  const form = doc.createElement('div');
  form.id = 'prefForm';
  const built = build_option_form(form, OPTION_DEFAULTS);
  const music = form.querySelector('#MusicVolume');
  music.value = '37';
  music.dispatchEvent(new Event('input', { bubbles: true }));
  music.dispatchEvent(new Event('change', { bubbles: true }));
  const changes = built.changes();
  check(JSON.stringify(changes) === JSON.stringify({ MusicVolume: '0.37' }), 'Preference delta', changes);
}
