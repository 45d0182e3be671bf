// The launcher's own release: one check at a time, shared by every caller, and the version badge,
// which offers each new version once by itself.
import { text } from '../texts.js';
import { el } from './dom.js';
import { open_panel, panel_open } from './panel.js';
import { num, str } from './safe.js';
import { render_client_state } from './client-view.js';
import { open_launcher_dialog } from './launcher-dialog.js';

function waiting() {
  return Boolean(document.getElementById('checkingApp')?.isConnected) && panel_open();
}

// Resolves once the check has settled: true when it answered. Never rejects, so the play gate
// can wait for it and ignore its failure.
export function request_launcher_check(ui, show = false) {
  if (ui.applying) return Promise.resolve(false);
  let pending = ui.launcher.pending;
  if (!pending) {
    pending = ui.call('launcher_check', {}).then(
      (release) => {
        ui.launcher.release = release !== null && typeof release === 'object' && !Array.isArray(release) ? release : null;
        return true;
      },
      () => false,
    );
    ui.launcher.pending = pending;
    pending.then((answered) => {
      if (ui.launcher.pending === pending) ui.launcher.pending = null;
      if (!answered) return;
      render_client_state(ui);
      update_launcher_badge(ui);
    });
  }
  if (show) {
    open_panel('launcher', el('p', { id: 'checkingApp', text: text('wait') }));
    pending.then((answered) => {
      if (waiting()) open_launcher_dialog(ui, answered ? undefined : 'network');
    });
  }
  return pending;
}

function offer_now(ui, version) {
  const last = ui.client.last;
  return ui.revealed && !ui.applying && version !== ui.launcher.offered && !panel_open() && !ui.sleeping && last.busy !== true && num(last.gamePid) === 0;
}

export function update_launcher_badge(ui, doc = document) {
  const badge = doc.querySelector('.demo');
  const release = ui.launcher.release;
  const available = release?.available === true;
  badge.textContent = available ? `↑ ${ui.launcher.version}` : ui.launcher.version;
  badge.classList.toggle('hasUpdate', available);
  badge.title = text('launcher');
  const version = str(release?.version);
  if (available && offer_now(ui, version)) open_launcher_dialog(ui);
}

export function bind_launcher(ui, doc = document) {
  doc.querySelector('.demo').addEventListener('click', () => request_launcher_check(ui, true));
}
