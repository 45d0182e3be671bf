// The game client page (the game's interface language) and the picture page (the options form),
// both over `game_options` for the client folder the backend works on.
import { error_text, text } from '../texts.js';
import { button, el, hint, labelled, select } from './dom.js';
import { panel_open } from './panel.js';
import { obj, str } from './safe.js';
import { build_option_form } from './option-form.js';
import { show_settings } from './hub.js';

const GAME_LANGUAGES = [['uk', 'Українська'], ['en', 'English'], ['ru', 'Русский']];

// Writes through `game_options`; the form keeps its values on a failure, so a retry sends the same.
function save_on_click(ui, save, status, args, on_saved = () => {}) {
  save.addEventListener('click', () => {
    save.disabled = true;
    ui.call('game_options', args())
      .then(
        () => {
          on_saved();
          status.textContent = text('prefsSaved');
        },
        (failure) => {
          status.textContent = error_text(failure);
        },
      )
      .finally(() => {
        save.disabled = false;
      });
  });
}

function client_page(ui, form, root, options) {
  const language = select('gameLang', GAME_LANGUAGES, str(options.lang));
  const save = button(text('savePrefs'), { id: 'saveGame', className: 'primary' });
  const status = el('p', { className: 'hint', role: 'status' });
  save_on_click(ui, save, status, () => ({ root, lang: language.value }));
  form.replaceChildren(
    labelled(text('gameLang'), language),
    hint(text('windowsProfile')),
    save,
    el('p', { className: 'folder', text: root }),
    button(`${text('folderShort')} ↗`, { id: 'changeFolder', on: { click: () => show_settings(ui, 'downloads') } }),
    hint(text('note')),
    status,
  );
}

function picture_page(ui, form, root, options) {
  if (options.fields === null || typeof options.fields !== 'object') {
    form.replaceChildren(el('p', { className: 'error', text: error_text(options.error) }));
    return;
  }
  const options_form = build_option_form(form, options.fields);
  const status = el('p', { className: 'hint', role: 'status' });
  form.append(status);
  save_on_click(ui, options_form.save, status, () => ({ root, changes: options_form.changes() }), options_form.commit);
}

export function show_game_page(ui, page, form, root) {
  // an answer for a page that was left, or for a folder the backend no longer works on, is dropped
  const current = () => form.isConnected && panel_open() && str(ui.client.last.root) === root;
  ui.call('game_options', { root }).then(
    (options) => {
      if (!current()) return;
      (page === 'clientPage' ? client_page : picture_page)(ui, form, root, obj(options));
    },
    (failure) => {
      if (current()) form.replaceChildren(el('p', { className: 'error', text: error_text(failure) }));
    },
  );
}
