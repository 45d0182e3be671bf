// The client panel's picture of the last client state: progress bar, numeral, status line,
// statistics and the two buttons. It only paints; what is shown comes from the backend's answers.
import { text } from '../texts.js';
import { format_duration, format_size, format_speed } from '../format.js';
import { set_icon } from './icons.js';
import { numeral_mark, percent_numeral } from './marks.js';
import { num, str } from './safe.js';
import { site_maintenance } from './site-state.js';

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
const SLIDING = new Set(['connect', 'launch']);
export const CANCELS = new Set(['connect', 'checking', 'paused', 'download']);

export function client_state_words() {
  return Object.keys(STATES);
}

// A state the table does not know is shown as `connect` (the backend sends none).
function state_of(ui) {
  return Object.hasOwn(STATES, ui.client.state) ? ui.client.state : 'connect';
}

export function client_action(ui) {
  return STATES[state_of(ui)][0];
}

export function launcher_required(ui) {
  return ui.launcher.release?.required === true;
}

export function counts_line(last) {
  return `${text('missing')} ${num(last.missing)} · ${text('changed')} ${num(last.changed)}`;
}

function percent_of(state, fraction) {
  return FULL.has(state) ? 100 : Math.min(99, Math.floor(fraction * 100));
}

function status_text(state, last, blocked) {
  if (blocked) return text('maintenance');
  if (state !== 'idle') return text(state);
  return `${text(last.pending === true ? 'pending' : last.initial === true ? 'freshInstall' : 'idle')} · ${format_size(num(last.bytes))}`;
}

function size_text(state, last) {
  const n = num(last.n);
  const total = num(last.total);
  const message = str(last.message);
  switch (state) {
    case 'download':
    case 'paused':
      return `${format_size(n)} / ${format_size(total)}`;
    case 'noGame':
      return text('chooseHint');
    case 'launch':
      return text('opening');
    case 'gameError':
      return text(message || 'gameStart');
    case 'connect':
      return text('connecting');
    case 'checking':
      return `${text('checked')} ${n} / ${total}`;
    case 'idle':
      return counts_line(last);
    case 'error':
      return text(message || 'network');
    case 'verify':
    case 'apply':
      return `${n} / ${total}`;
    default:
      return '';
  }
}

function rewrite(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

function render_stats(state, last, doc) {
  const speed = num(last.speed);
  const moving = state === 'download' && speed > 0;
  const transfer = state === 'download' || state === 'paused';
  const velocity = doc.getElementById('velocity');
  const time = doc.getElementById('time');
  velocity.hidden = !transfer;
  time.hidden = !transfer;
  rewrite(velocity.lastElementChild, moving ? format_speed(speed) : `0 ${text('mb')}`);
  const left = Math.max(0, num(last.total) - num(last.n));
  rewrite(time.lastElementChild, moving ? format_duration(Math.ceil(left / speed)) : '--:--');
  rewrite(doc.getElementById('size'), size_text(state, last));
}

export function render_client_state(ui, doc = document) {
  const state = state_of(ui);
  const last = ui.client.last;
  const fraction = Math.min(1, Math.max(0, ui.client.fraction));
  const [action, label, icon, mark] = STATES[state];
  const percent = percent_of(state, fraction);
  const sliding = SLIDING.has(state);
  const play = action === 'play';
  const blocked = play && site_maintenance(ui);

  const app = doc.getElementById('app');
  app.style.setProperty('--complete', `${FULL.has(state) ? 100 : sliding ? 23 : fraction * 100}%`);
  app.dataset.state = state;
  app.classList.toggle('busy', sliding);
  const bar = app.querySelector('.divider');
  if (sliding) bar.removeAttribute('aria-valuenow');
  else bar.setAttribute('aria-valuenow', String(percent));

  const numeral = doc.getElementById('numeral');
  const shown = mark ?? `p${percent}`;
  if (numeral.dataset.mark !== shown) {
    numeral.dataset.mark = shown;
    numeral.replaceChildren(...(mark ? [numeral_mark(mark, doc)] : percent_numeral(percent, doc)));
  }

  rewrite(doc.getElementById('status'), status_text(state, last, blocked));
  render_stats(state, last, doc);
  const info = app.querySelector('.info');
  const tip = str(last.current) || str(last.root);
  if (tip) info.title = tip;
  else info.removeAttribute('title');

  const main = doc.getElementById('action');
  main.disabled = action === 'wait' || blocked;
  const required = play && launcher_required(ui);
  const key = required ? 'update' : state === 'idle' && last.initial === true ? 'install' : label;
  rewrite(main.querySelector('.label'), text(key));
  const main_icon = required ? 'install' : icon;
  if (main_icon) set_icon(main, main_icon);
  else main.querySelector(':scope > svg.icon')?.remove();

  const save = doc.getElementById('saveClient');
  if (save) save.disabled = last.busy === true;

  const check = doc.getElementById('check');
  const cancels = CANCELS.has(state);
  check.dataset.tip = cancels ? 'cancel' : 'check';
  set_icon(check, cancels ? 'x' : 'check');
  check.disabled = !cancels && action === 'wait';
  check.title = text(check.dataset.tip);
  check.setAttribute('aria-label', check.title);
}
