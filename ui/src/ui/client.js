// The client panel's actions: every client flow action goes through call_client_flow, which keeps
// the panel monotonic (an answer that is not newer than the one shown is dropped) and puts the
// play gate in front of "play".
import { CANCELS, client_action, launcher_required, render_client_state } from './client-view.js';
import { open_client_dialog, open_confirm_dialog } from './client-dialogs.js';
import { gate_launcher_apply, open_launcher_dialog } from './launcher-dialog.js';
import { update_launcher_badge } from './launcher.js';
import { open_notice, refresh_site, site_maintenance } from './site.js';
import { num } from './safe.js';
import { apply_rest } from './theme.js';

export { client_action, client_state_words, render_client_state } from './client-view.js';

export const POLL_MS = 120;
export const SITE_FRESH_MS = 45000;

function site_stale(ui) {
  return ui.site.at === 0 || performance.now() - ui.site.at > SITE_FRESH_MS || ui.site.pending !== null;
}

// Before "play": a pending launcher check decides first (a required update opens its dialog),
// then fresh site content, which may say the server is in maintenance. False: do not play.
async function play_gate(ui) {
  if (ui.launcher.pending) await ui.launcher.pending;
  if (launcher_required(ui)) {
    open_launcher_dialog(ui);
    return false;
  }
  if (!ui.test && site_stale(ui)) await refresh_site(ui);
  if (site_maintenance(ui)) {
    open_notice(ui);
    return false;
  }
  return true;
}

export async function call_client_flow(ui, action = 'read') {
  if (ui.applying) return ui.client.last;
  if (action === 'play' && !(await play_gate(ui))) return ui.client.last;
  const answer = await ui.call('client_flow', { action, root: ui.clientRoot });
  if (answer === null || typeof answer !== 'object' || typeof answer.serial !== 'number' || !(answer.serial > ui.client.serial)) return answer;
  const was_running = ui.client.state === 'running';
  ui.client.last = answer;
  ui.client.serial = answer.serial;
  ui.client.state = typeof answer.state === 'string' ? answer.state : '';
  ui.client.fraction = num(answer.fraction);
  if ((ui.client.state === 'running') !== was_running) apply_rest(ui);
  render_client_state(ui);
  gate_launcher_apply(ui);
  update_launcher_badge(ui);
  return answer;
}

export function start_state_poll(ui) {
  clearInterval(ui.poll);
  ui.poll = 0;
  if (ui.sleeping || ui.test) return;
  // One read at a time: a backend slower than the period would otherwise collect pending reads
  // (and their answers) without bound.
  ui.poll = setInterval(() => {
    if (ui.client.last.busy !== true || ui.client.reading) return;
    ui.client.reading = true;
    call_client_flow(ui, 'read')
      .catch(ui.error)
      .finally(() => (ui.client.reading = false));
  }, POLL_MS);
}

const FLOW_OF_ACTION = { pause: 'pause', resume: 'resume', play: 'play', retry: 'check' };

export function bind_client(ui, doc = document) {
  doc.getElementById('action').addEventListener('click', () => {
    const action = client_action(ui);
    if (action === 'choose') open_client_dialog(ui);
    else if (action === 'update') open_confirm_dialog(ui);
    else if (Object.hasOwn(FLOW_OF_ACTION, action)) call_client_flow(ui, FLOW_OF_ACTION[action]).catch(ui.error);
  });
  doc.getElementById('check').addEventListener('click', () => {
    call_client_flow(ui, CANCELS.has(ui.client.state) ? 'cancel' : 'check').catch(ui.error);
  });
}
