// The expanded and compact modes: the window is resized first, then the page switches its layout.
import { text } from '../texts.js';
import { set_icon } from './icons.js';
import { fit_stage } from './stage.js';
import { write_flag } from '../store.js';
import { render_networks, show_menu } from './site.js';

export function apply_tips(doc = document) {
  for (const element of doc.querySelectorAll('[data-tip]')) {
    const tip = text(element.dataset.tip) + (element.id === 'mode' ? ' (M)' : '');
    element.title = tip;
    element.setAttribute('aria-label', tip);
  }
}

export function apply_mode(ui, doc = document) {
  doc.body.classList.toggle('compact', ui.prefs.compact);
  render_networks(ui);
  const mode = doc.getElementById('mode');
  if (mode) {
    const name = ui.prefs.compact ? 'expand' : 'shrink';
    mode.dataset.tip = name;
    set_icon(mode, name);
  }
  apply_tips(doc);
  fit_stage(doc);
}

export async function set_layout(ui, compact, initial = false) {
  const size = await ui.layout(compact, initial);
  ui.prefs.compact = compact;
  show_menu(ui, false);
  write_flag('compact', compact);
  apply_mode(ui);
  return size;
}
