// The downloads and about pages of the settings.
import { platform_name, text } from '../texts.js';
import { write_value } from '../store.js';
import { button, el, labelled, select } from './dom.js';
import { panel_open } from './panel.js';
import { send_download_rate } from './preferences.js';
import { client_folder_controls } from './client-dialogs.js';
import { language_home } from './site-links.js';
import { request_launcher_check } from './launcher.js';
import { show_release_history } from './launcher-dialog.js';

const WORKERS = [0, 1, 2, 3, 4, 6, 8];
const RATES = [0, 1, 2, 5, 10, 20, 50, 100];

// A downloads choice: stored at once and sent to the backend with the other one.
function download_choice(ui, id, key, entries) {
  const control = select(id, entries, ui.prefs[key], {
    on: {
      change: () => {
        ui.prefs[key] = Number(control.value);
        write_value(key, control.value);
        send_download_rate(ui).catch(ui.error);
      },
    },
  });
  return control;
}

export function downloads_page(ui) {
  const streams = download_choice(ui, 'streams', 'workers', WORKERS.map((count) => [count, count === 0 ? text('autoCount') : String(count)]));
  const limit = download_choice(ui, 'speedLimit', 'rate', RATES.map((mib) => [mib, mib === 0 ? text('unlimited') : `${mib} ${text('mb')}`]));
  return [labelled(text('parallel'), streams), labelled(text('speedLimit'), limit), ...client_folder_controls(ui)];
}

function report_export(ui) {
  const status = el('p', { id: 'reportStatus', className: 'hint', role: 'status', text: text('reportHelp') });
  const save = button(text('report'), {
    id: 'exportReport',
    on: {
      click: () => {
        save.disabled = true;
        ui.call('export_report', {})
          .then(
            (saved) => {
              status.textContent = text(saved === true ? 'reportOk' : 'reportHelp');
            },
            () => {
              status.textContent = text('reportFailed');
            },
          )
          .finally(() => {
            save.disabled = false;
          });
      },
    },
  });
  return [save, status];
}

export function about_page(ui) {
  const history = button(text('history'), {
    id: 'history',
    on: {
      click: async () => {
        if (!Array.isArray(ui.launcher.release?.history)) await request_launcher_check(ui);
        if (history.isConnected && panel_open()) show_release_history(ui);
      },
    },
  });
  return [
    el('div', { className: 'aboutCard' }, el('img', { attrs: { src: '/logo.png', alt: 'Kestrova Drulk' } }), el('p', { text: `${platform_name()} · ${ui.launcher.version}` })),
    button(text('launcher'), { id: 'appUpdates', on: { click: () => request_launcher_check(ui, true) } }),
    history,
    el('a', { className: 'linkButton', href: language_home(ui.prefs.language), text: `${text('website')} ↗` }),
    ...report_export(ui),
  ];
}
