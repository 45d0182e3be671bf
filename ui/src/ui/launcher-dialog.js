// The launcher update dialog: what is offered, the apply with its progress, why an apply failed,
// and the release history.
import { text } from '../texts.js';
import { format_size } from '../format.js';
import { button, el, hint } from './dom.js';
import { close_panel, open_panel, panel_open } from './panel.js';
import { arr, cut, num, obj, str } from './safe.js';
import { check_launcher } from './hub.js';

export const PROGRESS_MS = 300;
const REASONS = new Map([
  ['folder', 'pathApp'],
  ['restore', 'restoreApp'],
  ['busy', 'waitApp'],
]);

function set_release_state(line) {
  const state = document.getElementById('releaseState');
  if (!state) return;
  state.textContent = line;
  state.hidden = line === '';
}

function client_blocks_apply(ui) {
  return ui.client.last.busy === true || num(ui.client.last.gamePid) !== 0;
}

// error: the text of a failed check or apply, or undefined.
export function open_launcher_dialog(ui, error) {
  const release = obj(ui.launcher.release);
  const available = release.available === true;
  const required = release.required === true;
  const failed = error !== undefined && error !== null;
  const heading = required ? 'forcedApp' : available ? 'newApp' : failed ? 'failApp' : 'currentApp';
  let version = `Kestrova Drulk  ·  ${ui.launcher.version}`;
  if (available) version += `  →  ${str(release.version)}  ·  ${format_size(num(release.size))}`;
  const notes = str(release.notes);
  // Shown is offered, however the dialog opened: closing it must not count as a fresh offer.
  if (available) ui.launcher.offered = str(release.version);

  const apply = button(text(failed ? 'retry' : 'applyApp'), {
    id: 'getApp',
    className: 'primary',
    hidden: !available && !failed,
    on: { click: () => (failed ? check_launcher(ui, true) : start_launcher_apply(ui)) },
  });
  const later = button(text(available && !required ? 'laterApp' : 'back'), { id: 'laterApp', on: { click: () => close_panel() } });
  open_panel('launcher', [
    el('h3', { id: 'releaseTitle', text: text(heading) }),
    hint(version, { id: 'appVersion' }),
    el('p', { id: 'appNotes', className: 'notes', text: notes, hidden: notes === '' }),
    el('p', { id: 'releaseState', role: 'status', hidden: true }),
    el('div', { className: 'pair' }, apply, later),
  ]);
  if (failed && ui.launcher.release) set_release_state(text(REASONS.get(String(error)) ?? 'failApp'));
  gate_launcher_apply(ui);
}

export function gate_launcher_apply(ui) {
  const apply = document.getElementById('getApp');
  if (!apply || !panel_open() || ui.applying || ui.launcher.release?.available !== true) return;
  const blocked = client_blocks_apply(ui);
  if (blocked || apply.disabled) set_release_state(blocked ? text('waitApp') : '');
  apply.disabled = blocked;
}

function progress_line(percent) {
  return percent >= 99 ? text('apply') : `${text('download')} · ${percent}%`;
}

// A successful apply never answers: the launcher replaces itself and restarts. Until it fails the
// dialog cannot be closed and nothing else touches the game folder.
export async function start_launcher_apply(ui) {
  const release = obj(ui.launcher.release);
  if (ui.applying || release.available !== true || client_blocks_apply(ui)) return;
  ui.applying = true;
  for (const id of ['getApp', 'laterApp', 'dismiss']) document.getElementById(id).disabled = true;
  set_release_state(text('download'));
  let asking = false;
  const timer = setInterval(() => {
    if (asking) return;
    asking = true;
    ui.call('launcher_progress', {})
      .catch(() => 0)
      .then((percent) => {
        asking = false;
        if (ui.applying) set_release_state(progress_line(num(percent)));
      });
  }, PROGRESS_MS);
  try {
    await ui.call('launcher_apply', { version: str(release.version) });
  } catch (failure) {
    ui.applying = false;
    document.getElementById('dismiss').disabled = false;
    open_launcher_dialog(ui, failure);
  } finally {
    clearInterval(timer);
  }
}

export function show_release_history(ui) {
  const entries = arr(ui.launcher.release?.history).slice(0, 20);
  const list = el('div', { id: 'historyList', className: 'history' });
  if (entries.length === 0) list.append(hint(text('noHistory')));
  for (const raw of entries) {
    const entry = obj(raw);
    list.append(
      el('strong', { text: `Kestrova Drulk ${cut(str(entry.version).trim(), 20)}` }),
      el('p', { className: 'notes', text: cut(str(entry.notes).trim(), 1600) }),
    );
  }
  open_panel('history', list);
}
