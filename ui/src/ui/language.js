// Switching the interface language re-runs every place that shows a text.
import { LANGUAGES, LANGUAGE_CODES, set_text_language, text } from '../texts.js';
import { write_value } from '../store.js';
import { apply_mode } from './mode.js';
import { refresh_site, render_site } from './site.js';
import { send_preferences } from './preferences.js';

export function apply_texts(doc = document) {
  for (const element of doc.querySelectorAll('[data-t]')) element.textContent = text(element.dataset.t);
}

export function set_language(ui, index, doc = document) {
  const language = index === 1 || index === 2 ? index : 0;
  ui.prefs.language = language;
  write_value('lang', language);
  set_text_language(language);
  doc.documentElement.lang = LANGUAGES[language];
  const name = doc.getElementById('langName');
  if (name) name.textContent = LANGUAGE_CODES[language];
  apply_texts(doc);
  apply_mode(ui, doc);
  render_site(ui);
  send_preferences(ui);
  if (!ui.test) refresh_site(ui).catch(() => {});
}
