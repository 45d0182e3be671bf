// The settings dialog and the language dialog.
import { LANGUAGE_NAMES, text } from '../texts.js';
import { close_panel, open_panel } from './panel.js';
import { set_language } from './language.js';
import { set_layout } from './mode.js';

export function open_settings(ui, page = 'general', doc = document) {
  const hint = doc.createElement('p');
  hint.className = 'hint';
  hint.textContent = text('note');
  open_panel('settings', hint, doc);
}

export function open_language_dialog(ui, doc = document) {
  const options = LANGUAGE_NAMES.map((name, index) => {
    const button = doc.createElement('button');
    button.type = 'button';
    button.textContent = index === ui.prefs.language ? `${name} ✓` : name;
    button.addEventListener('click', () => {
      set_language(ui, index, doc);
      close_panel(doc);
    });
    return button;
  });
  open_panel('lang', options, doc);
}

export function bind_settings(ui, doc = document) {
  doc.getElementById('lang').addEventListener('click', () => open_language_dialog(ui, doc));
  doc.getElementById('settings').addEventListener('click', () => open_settings(ui, 'general', doc));
  doc.getElementById('mode').addEventListener('click', () => set_layout(ui, !ui.prefs.compact).catch(ui.error));
}
