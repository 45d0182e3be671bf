// The settings: six pages in the one dialog, switched from a side bar; every switch rebuilds the
// page from scratch. Also the language dialog of the window tools.
import { LANGUAGE_NAMES, text } from '../texts.js';
import { button, el } from './dom.js';
import { set_icon } from './icons.js';
import { close_panel, open_panel, panel } from './panel.js';
import { str } from './safe.js';
import { set_language } from './language.js';
import { set_layout } from './mode.js';
import { show_general_page } from './general-page.js';
import { about_page, downloads_page } from './settings-pages.js';
import { show_game_page } from './game-pages.js';
import { show_mods } from './mods.js';

// page: [side-bar icon, button id]
const PAGES = new Map([
  ['general', ['gear', 'pref-general']],
  ['clientPage', ['profile', 'clientOptions']],
  ['picture', ['world', 'pref-picture']],
  ['mods', ['check', 'pref-mods']],
  ['downloads', ['download', 'pref-downloads']],
  ['about', ['help', 'pref-about']],
]);

// Turns what the dialog holds into the page of the settings layout, under the page's heading.
export function open_settings_frame(ui, page, doc = document) {
  panel(doc).classList.add('preferences');
  const body = doc.getElementById('body');
  const section = el('section', { id: 'prefPage' }, el('h3', { text: text(page) }), ...body.childNodes);
  const side = el(
    'nav',
    { className: 'side' },
    [...PAGES].map(([name, [icon, id]]) => {
      const selected = name === page;
      const entry = button(text(name), { id, className: selected ? 'selected' : '', attrs: { 'aria-pressed': String(selected) }, on: { click: () => open_settings(ui, name, doc) } });
      set_icon(entry, icon);
      return entry;
    }),
  );
  body.replaceChildren(side, section);
  doc.getElementById('panelTitle').textContent = text('settings');
}

function waiting_form() {
  return el('div', { id: 'prefForm', text: text('wait') });
}

export function open_settings(ui, page = 'general', doc = document) {
  const name = PAGES.has(page) ? page : 'general';
  if (name === 'general') show_general_page(ui);
  else if (name === 'downloads') open_panel('settings', downloads_page(ui));
  else if (name === 'about') open_panel('settings', about_page(ui));
  else open_panel('settings', waiting_form());
  open_settings_frame(ui, name, doc);

  const form = doc.getElementById('prefForm');
  // the root these pages work on is the one the backend answered when the page opened
  const root = str(ui.client.last.root);
  if (name === 'mods') show_mods(ui, form, root);
  else if (name === 'clientPage' || name === 'picture') show_game_page(ui, name, form, root);
}

export function open_language_dialog(ui, doc = document) {
  const options = LANGUAGE_NAMES.map((name, index) =>
    button(index === ui.prefs.language ? `${name} ✓` : name, {
      className: 'option',
      on: {
        click: () => {
          set_language(ui, index, doc);
          close_panel(doc);
        },
      },
    }),
  );
  open_panel('lang', options, doc);
}

export function bind_settings(ui, doc = document) {
  doc.getElementById('lang').addEventListener('click', () => open_language_dialog(ui, doc));
  doc.getElementById('settings').addEventListener('click', () => open_settings(ui, 'general', doc));
  doc.getElementById('mode').addEventListener('click', () => set_layout(ui, !ui.prefs.compact).catch(ui.error));
}
