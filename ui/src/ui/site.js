// The site view: the site content of the current language, fetched through the backend, and the
// main screen rendered from it (server line, notice, news, networks, menu, season), or from fixed
// content while none has arrived.
import { LANGUAGES, text } from '../texts.js';
import { write_appearance } from '../store.js';
import { el } from './dom.js';
import { open_panel } from './panel.js';
import { cut, obj, own, str } from './safe.js';
import { server_of, site_maintenance } from './site-state.js';
import { render_client_state } from './client-view.js';
import { apply_design } from './design.js';
import { build_cards, show_cards, bind_cards } from './cards.js';
import { render_networks } from './networks.js';
import { bind_menu } from './menu.js';

export { apply_season, current_season } from './season.js';
export { render_networks } from './networks.js';
export { show_menu } from './menu.js';
export { site_maintenance } from './site-state.js';

// After a failed request, content that says "maintenance" stays this long after its answer, so
// a short outage of the site does not lift the block on "play".
export const MAINTENANCE_HOLD_MS = 90000;
// The notice: the maintenance message while the server is in maintenance, else the announcement.
function notice_of(ui) {
  const { server, state } = server_of(ui.site.content);
  if (state === 'maintenance') return { maintenance: true, message: str(server.message).trim() || text('maintenance') };
  return { maintenance: false, message: cut(str(obj(obj(ui.site.content).design).notice).trim(), 320) };
}

function keep_or_drop(ui) {
  clearTimeout(ui.site.hold);
  const content = ui.site.content;
  const remaining = MAINTENANCE_HOLD_MS - (performance.now() - ui.site.at);
  if (!site_maintenance(ui) || remaining <= 0) {
    ui.site.content = null;
    return;
  }
  ui.site.hold = setTimeout(() => {
    if (ui.site.content !== content) return;
    ui.site.content = null;
    render_site(ui);
  }, remaining);
}

// One request per language at a time; an answer to an older request (the language changed
// meanwhile) changes nothing.
export function refresh_site(ui) {
  const code = LANGUAGES[ui.prefs.language];
  if (ui.site.pending && ui.site.pending.code === code) return ui.site.pending.promise;
  const generation = ++ui.site.generation;
  const latest = () => generation === ui.site.generation;
  const promise = ui
    .call('website', { language: code })
    .then(
      (content) => {
        if (!latest()) return;
        ui.site.content = content !== null && typeof content === 'object' && !Array.isArray(content) ? content : null;
        ui.site.at = performance.now();
        if (!ui.test && own(ui.site.content, 'appearance')) write_appearance(ui.site.content.appearance);
        render_site(ui);
      },
      () => {
        if (!latest()) return;
        keep_or_drop(ui);
        render_site(ui);
      },
    )
    .finally(() => {
      if (latest()) ui.site.pending = null;
    });
  ui.site.pending = { code, promise };
  return promise;
}

function render_server(ui, doc) {
  const { server, state } = server_of(ui.site.content);
  doc.querySelector('.server').dataset.status = state;
  doc.getElementById('serverName').textContent = str(server.name).trim() || text('server');
  const players = server.players;
  const count = state === 'online' && Number.isSafeInteger(players) && players >= 0 ? ` · ${players}` : '';
  doc.getElementById('serverState').textContent = text(state === 'unknown' ? 'nodata' : state) + count;
}

function render_notice(ui, doc) {
  const { maintenance, message } = notice_of(ui);
  const notice = doc.getElementById('maintenance');
  notice.hidden = !maintenance && !message;
  notice.textContent = message;
  notice.title = `${text(maintenance ? 'maintenance' : 'important')} · ${message}`;
}

export function render_site(ui, doc = document) {
  apply_design(ui, doc);
  render_server(ui, doc);
  render_notice(ui, doc);

  const { cards, from_site } = build_cards(ui);
  doc.querySelector('#news .rail h2').textContent = text(from_site ? 'news' : 'onSite');
  const first = ui.site.cards[0];
  if (!first || first.href !== cards[0].href || first.title !== cards[0].title) ui.site.index = 0;
  ui.site.cards = cards;
  render_networks(ui, doc);
  show_cards(ui, ui.site.index, doc);
  render_client_state(ui, doc);
}

export function open_notice(ui) {
  const { maintenance, message } = notice_of(ui);
  open_panel(maintenance ? 'maintenance' : 'important', el('p', { text: message }));
}

export function bind_site(ui, doc = document) {
  bind_menu(ui, doc);
  bind_cards(ui, doc);
  doc.getElementById('maintenance').addEventListener('click', () => open_notice(ui));
}
