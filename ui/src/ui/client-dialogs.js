// The client folder dialog (whose controls the downloads page shows too) and the confirmation of
// an update with its plan.
import { error_text, text } from '../texts.js';
import { format_size } from '../format.js';
import { write_value } from '../store.js';
import { button, el, hint, labelled, select } from './dom.js';
import { close_panel, open_panel, panel_open } from './panel.js';
import { arr, num, str } from './safe.js';
import { counts_line } from './client-view.js';
import { start_client_flow } from './hub.js';

// The controls that choose the client folder. The choice stays pending until it is saved; an
// empty choice means automatic (the one detected folder, or the backend's own).
export function client_folder_controls(ui) {
  let choice = ui.clientRoot;
  const line = el('p', { id: 'rootName', className: 'folder' });
  const show = () => {
    line.textContent = choice || (ui.clientRoot ? text('defRoot') : str(ui.client.last.root));
  };
  const showing = () => line.isConnected && panel_open();
  const choose = (folder) => {
    choice = folder;
    show();
  };
  show();

  const open = button(text('openGameDir'), {
    id: 'openClient',
    on: { click: () => ui.call('open_client', {}).catch((failure) => (open.textContent = error_text(failure))) },
  });
  const browse = button(text('choose'), {
    id: 'browse',
    on: {
      click: () =>
        ui.call('choose_folder', {}).then((folder) => {
          if (typeof folder === 'string' && folder !== '' && showing()) choose(folder);
        }, ui.error),
    },
  });
  const automatic = button(text('defRoot'), {
    id: 'defaultDir',
    on: { click: () => ui.places.then((places) => choose(places.length === 1 ? places[0] : '')) },
  });
  const save = button(text('saveScan'), {
    id: 'saveClient',
    className: 'primary',
    disabled: ui.client.last.busy === true,
    on: {
      click: () => {
        ui.clientRoot = choice;
        write_value('clientRoot', choice);
        close_panel();
        start_client_flow(ui, 'configure').catch(ui.error);
      },
    },
  });

  ui.places.then((places) => {
    if (places.length === 0 || !showing()) return;
    const found = select('foundClients', [['', '—'], ...places.map((place) => [place, place])], '', {
      on: { change: () => found.value && choose(found.value) },
    });
    line.after(labelled(text('foundClients'), found, { className: 'stacked' }));
  });

  return [open, line, el('div', { className: 'pair' }, browse, automatic), save, hint(text('note'))];
}

export function open_client_dialog(ui) {
  open_panel('client', client_folder_controls(ui));
}

export function open_confirm_dialog(ui) {
  const last = ui.client.last;
  const names = arr(last.names).filter((name) => typeof name === 'string');
  const more = num(last.missing) + num(last.changed) - names.length;
  const lines = more > 0 ? [...names, `… ${text('moreFiles')} ${more}`] : names;
  const space = num(last.requiredSpace);
  const fresh = last.initial === true;
  open_panel('details', [
    el('p', { id: 'where', className: 'folder', text: str(last.root) }),
    el('p', { id: 'what', text: counts_line(last) + (space !== 0 ? ` · ${text('requiredSpace')} ${format_size(space)}` : '') }),
    el('pre', { id: 'plan', text: lines.join('\n') }),
    hint(text(fresh && last.pending !== true ? 'freshHint' : 'protect')),
    button(`${text(fresh ? 'install' : 'update')} · ${format_size(num(last.bytes))}`, {
      id: 'confirmPatch',
      className: 'primary',
      on: {
        click: () => {
          close_panel();
          start_client_flow(ui, 'download').catch(ui.error);
        },
      },
    }),
  ]);
}
