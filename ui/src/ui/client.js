// The client panel: the footer's progress, numeral, status line and the two buttons, painted from
// the last client state the backend answered. Answers that are not newer than the one shown are
// dropped, so a late answer never replaces a newer one.
import { text } from '../texts.js';
import { format_size } from '../format.js';
import { set_icon } from './icons.js';
import { numeral_mark, percent_numeral } from './marks.js';
import { update_launcher_badge } from './launcher.js';

// state: [action, label, icon, mark]; a mark of null shows the percent
const STATES = {
  connect: ['wait', 'wait', null, 'dots'],
  checking: ['wait', 'wait', null, null],
  download: ['pause', 'pause', 'pause', null],
  paused: ['resume', 'resume', 'play', null],
  verify: ['wait', 'wait', null, null],
  apply: ['wait', 'wait', null, null],
  idle: ['update', 'update', 'install', 'down'],
  installed: ['play', 'play', 'play', 'tick'],
  ready: ['play', 'play', 'play', 'tick'],
  launch: ['wait', 'wait', null, 'dots'],
  running: ['wait', 'inGame', null, 'tick'],
  noGame: ['choose', 'folderShort', 'gear', 'alert'],
  gameError: ['retry', 'retry', 'install', 'alert'],
  error: ['retry', 'retry', 'install', 'alert'],
};
const FULL = new Set(['installed', 'ready', 'running']);
const CANCELS = new Set(['connect', 'checking', 'paused', 'download']);

export function client_state_words() {
  return Object.keys(STATES);
}

function row(state) {
  return STATES[state] ?? STATES.connect;
}

export function client_action(ui) {
  return row(ui.client.state)[0];
}

export async function call_client_flow(ui, action = 'read') {
  if (ui.applying) return ui.client.last;
  const answer = await ui.call('client_flow', { action, root: ui.clientRoot });
  if (!answer || typeof answer.serial !== 'number' || answer.serial <= ui.client.serial) return answer;
  const was_running = ui.client.state === 'running';
  ui.client.last = answer;
  ui.client.serial = answer.serial;
  ui.client.state = answer.state;
  ui.client.fraction = typeof answer.fraction === 'number' ? answer.fraction : 0;
  if ((answer.state === 'running') !== was_running) ui.pause_hero(ui.sleeping || answer.state === 'running');
  render_client_state(ui);
  update_launcher_badge(ui);
  return answer;
}

export function start_state_poll(ui) {
  clearInterval(ui.poll);
  ui.poll = 0;
  if (ui.sleeping || ui.test) return;
  ui.poll = setInterval(() => {
    if (ui.client.last.busy) call_client_flow(ui, 'read').catch(ui.error);
  }, 120);
}

export function render_client_state(ui, doc = document) {
  const { state, fraction } = ui.client;
  const last = ui.client.last;
  const [action, label, icon, mark] = row(state);
  const percent = FULL.has(state) ? 100 : Math.min(99, Math.floor(fraction * 100));
  const busy = state === 'connect' || state === 'launch';
  const app = doc.getElementById('app');
  app.style.setProperty('--complete', `${FULL.has(state) ? 100 : busy ? 23 : fraction * 100}%`);
  app.dataset.state = state;
  app.classList.toggle('busy', busy);

  const bar = app.querySelector('.divider');
  if (busy) bar.removeAttribute('aria-valuenow');
  else bar.setAttribute('aria-valuenow', String(percent));

  const numeral = doc.getElementById('numeral');
  const shown = mark ?? `p${percent}`;
  if (numeral.dataset.mark !== shown) {
    numeral.dataset.mark = shown;
    numeral.replaceChildren(...(mark ? [numeral_mark(mark, doc)] : percent_numeral(percent, doc)));
  }

  let status = text(state in STATES ? state : 'connect');
  if (state === 'idle') {
    status = `${text(last.pending ? 'pending' : last.initial ? 'freshInstall' : 'idle')} · ${format_size(last.bytes ?? 0)}`;
  }
  const heading = doc.getElementById('status');
  if (heading.textContent !== status) heading.textContent = status;

  const button = doc.getElementById('action');
  button.disabled = action === 'wait';
  button.querySelector('.label').textContent = text(state === 'idle' && last.initial ? 'install' : label);
  if (icon) set_icon(button, icon);
  else button.querySelector(':scope > svg.icon')?.remove();

  const check = doc.getElementById('check');
  const cancels = CANCELS.has(state);
  check.dataset.tip = cancels ? 'cancel' : 'check';
  set_icon(check, cancels ? 'x' : 'check');
  check.disabled = !cancels && action === 'wait';
  check.title = text(check.dataset.tip);
  check.setAttribute('aria-label', check.title);
}

export function bind_client(ui, doc = document) {
  doc.getElementById('action').addEventListener('click', () => {
    const action = client_action(ui);
    const flow = { pause: 'pause', resume: 'resume', play: 'play', retry: 'check' }[action];
    if (flow) call_client_flow(ui, flow).catch(ui.error);
  });
  doc.getElementById('check').addEventListener('click', () => {
    call_client_flow(ui, CANCELS.has(ui.client.state) ? 'cancel' : 'check').catch(ui.error);
  });
}
