// The page side of the tray: window.kdTray(action), which the backend calls. Actions that need the
// main screen wait for the reveal (the last one wins).
import { call_client_flow, start_state_poll } from './client.js';
import { close_panel, panel_open } from './panel.js';
import { open_settings } from './settings.js';
import { update_launcher_badge } from './launcher.js';
import { refresh_site } from './site.js';
import { apply_rest } from './theme.js';

export function set_sleeping(ui, sleeping, doc = document) {
  ui.sleeping = sleeping;
  doc.body.classList.toggle('sleeping', sleeping);
  apply_rest(ui, doc);
  start_state_poll(ui);
  if (sleeping) return;
  update_launcher_badge(ui, doc);
  call_client_flow(ui, 'read').catch(ui.error);
  if (!ui.test) refresh_site(ui).catch(() => {});
}

export async function tray_action(ui, action, doc = document) {
  switch (action) {
    case 'available':
    case 'unavailable':
      ui.tray.available = action === 'available';
      if (panel_open(doc) && doc.getElementById('trayHelp')) open_settings(ui, 'general', doc);
      return;
    case 'refresh':
      await call_client_flow(ui, 'read');
      return;
    case 'hide':
      set_sleeping(ui, true, doc);
      return;
    case 'open':
      set_sleeping(ui, false, doc);
      return;
  }
  if (!ui.revealed) {
    ui.queuedTray = action;
    return;
  }
  if (ui.applying) return;
  if (action === 'settings') {
    close_panel(doc);
    open_settings(ui, 'general', doc);
  } else if (action === 'play' || action === 'check') {
    close_panel(doc);
    await call_client_flow(ui, action);
  }
}

export function install_tray_hook(ui, view = window) {
  view.kdTray = async (action) => {
    try {
      await tray_action(ui, action, view.document);
    } catch (failure) {
      ui.error(failure);
    }
  };
}
