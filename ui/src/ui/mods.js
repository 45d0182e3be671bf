// The mods page: the site's mods for this game release, and install, update or remove of one.
// The backend decides compatibility, requirements and conflicts; the page shows and asks.
import { error_text, text } from '../texts.js';
import { format_size } from '../format.js';
import { button, el, hint } from './dom.js';
import { close_panel, panel_open } from './panel.js';
import { arr, num, obj, str } from './safe.js';
import { mod_image } from './site-links.js';
import { show_settings, start_client_flow } from './hub.js';

function mod_ids(list) {
  return arr(list).filter((id) => typeof id === 'string' && id !== '');
}

// A line under the package telling why nothing started; one per package, rewritten each time.
function note(article, line) {
  const shown = article.querySelector('.modNote') ?? article.appendChild(el('p', { className: 'modNote', role: 'status' }));
  shown.textContent = line;
}

function switch_button(ui, article, root, item, enable, label) {
  const last = ui.client.last;
  const control = button(text(label), {
    className: enable ? 'primary' : '',
    disabled: last.busy === true || num(last.gamePid) !== 0 || ui.applying,
    on: {
      click: () => {
        control.disabled = true;
        ui.call('switch_mod', { root, id: str(item.id), version: num(item.version), enable }).then(
          (state) => {
            if (obj(state).busy === true) {
              // the switch runs as a client operation: the panel shows it from here on
              close_panel();
              start_client_flow(ui, 'read').catch(ui.error);
              return;
            }
            note(article, text('waitApp'));
            control.disabled = false;
          },
          (failure) => {
            note(article, error_text(failure));
            control.disabled = false;
          },
        );
      },
    },
  });
  return control;
}

function mod_item(ui, item, root) {
  const version = num(item.version);
  const installed = num(item.installed);
  const compatible = item.compatible === true;
  const article = el('article', { className: 'modItem' });

  const image = mod_image(item.image);
  if (image) {
    const picture = el('img', { attrs: { alt: '' } });
    picture.referrerPolicy = 'no-referrer';
    picture.addEventListener('error', () => picture.remove());
    picture.src = image;
    article.append(picture);
  }
  article.append(
    el('strong', { text: str(item.title) }),
    el('small', { text: `v${version} · ${format_size(num(item.bytes))}` }),
    el('p', { text: str(item.description) }),
  );
  for (const [key, list] of [['requireMod', item.requires], ['conflictMod', item.conflicts]]) {
    const ids = mod_ids(list);
    if (ids.length) article.append(hint(`${text(key)} · ${ids.join(', ')}`, { className: `hint ${key}` }));
  }
  if (!compatible && installed === 0) article.append(el('p', { className: 'modVersion', text: text('modVersion') }));

  const actions = [];
  if (compatible && installed < version) actions.push(switch_button(ui, article, root, item, true, installed === 0 ? 'install' : 'update'));
  if (installed > 0) actions.push(switch_button(ui, article, root, item, false, 'disableMod'));
  if (actions.length) article.append(el('div', { className: 'pair' }, actions));
  return article;
}

function catalog_view(ui, catalog, root) {
  const packages = arr(catalog.packages);
  const online = catalog.online === true;
  const view = [hint(online ? `${text('gameBuild')} №${num(catalog.sequence)}` : text('network'))];
  if (packages.length === 0 && online) {
    view.push(el('div', { className: 'emptyMods' }, el('strong', { text: text('emptyMods') }), el('p', { text: text('emptyHint') })));
  }
  if (packages.length > 0) view.push(hint(text('modHint')));
  view.push(...packages.map((item) => mod_item(ui, obj(item), root)));
  return view;
}

export function show_mods(ui, form, root) {
  const refresh = button(text('refreshPage'), { id: 'refreshMods', on: { click: () => show_settings(ui, 'mods') } });
  const showing = () => form.isConnected && panel_open();
  ui.call('mod_catalog', {}).then(
    (catalog) => {
      if (showing()) form.replaceChildren(...catalog_view(ui, obj(catalog), root), refresh);
    },
    (failure) => {
      if (showing()) form.replaceChildren(el('p', { className: 'error', text: error_text(failure) }), refresh);
    },
  );
}
