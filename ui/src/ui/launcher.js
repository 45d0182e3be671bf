// The launcher's own release: one check at a time, and the version badge.
import { text } from '../texts.js';
import { render_client_state } from './client.js';

export function request_launcher_check(ui) {
  if (ui.applying) return Promise.resolve();
  if (!ui.launcher.pending) {
    ui.launcher.pending = ui
      .call('launcher_check', {})
      .then((release) => {
        ui.launcher.release = release && typeof release === 'object' ? release : null;
        render_client_state(ui);
        update_launcher_badge(ui);
      })
      .finally(() => {
        ui.launcher.pending = null;
      });
  }
  return ui.launcher.pending.catch(() => {});
}

export function update_launcher_badge(ui, doc = document) {
  const badge = doc.querySelector('.demo');
  const release = ui.launcher.release;
  const available = release?.available === true;
  badge.textContent = available ? `↑ ${ui.launcher.version}` : ui.launcher.version;
  badge.classList.toggle('hasUpdate', available);
  badge.title = text('launcher');
}

export function bind_launcher(ui, doc = document) {
  doc.querySelector('.demo').addEventListener('click', () => request_launcher_check(ui, true));
}
