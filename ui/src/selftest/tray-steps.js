// The checks of the tray: the native menu, its settings and check commands reaching the page
// through the hook, and hiding to the tray and back.
import { call_client_flow } from '../ui/client.js';
import { close_panel, panel_open } from '../ui/panel.js';
import { check, fresh_plan, sleep, until } from './checks.js';
import { check_tray_settings } from './settings-steps.js';

export const SCAN_POLL_MS = 100;
export const SCAN_POLLS = 100;

export async function check_tray(ui, doc) {
  const menuItems = await ui.call('inspect_tray', { action: 'menu' });
  check(menuItems === 8, 'Wrong native menu size ', menuItems);

  await ui.call('inspect_tray', { action: 'settings' });
  await until(() => panel_open(doc) && check_tray_settings(doc) !== null, 2000);
  const prefs = check_tray_settings(doc);
  close_panel(doc);
  check(prefs !== null, 'Settings missing');

  const tray = await ui.call('tray_status', {});
  check(tray !== null && typeof tray === 'object' && tray.hook === true, 'Window hook failed ', tray);

  await ui.call('inspect_tray', { action: 'hide' });
  const stopped = await until(() => ui.sleeping, 2000);
  const restored = await ui.call('inspect_tray', { action: 'restore' });
  const awake = await until(() => !ui.sleeping, 2000);
  check(stopped && awake && restored === 1, 'Tray restore failed');
  return { trayAdded: tray.available, tray, menuItems, prefs, stopped, restored };
}

// The tray's check command starts a scan; the panel follows it through read answers until it is
// idle again, as the state poll would outside the test.
export async function check_scan(ui) {
  // the state from before the command is idle too; only a newer answer can end the scan
  const before = ui.client.serial;
  await ui.call('inspect_tray', { action: 'check' });
  let state = null;
  for (let k = 0; k < SCAN_POLLS; k++) {
    await sleep(SCAN_POLL_MS);
    state = await call_client_flow(ui, 'read');
    if (state && state.serial > before && state.busy !== true && state.state === 'idle') break;
  }
  check(fresh_plan(state), 'Catalog scan ', state && { state: state.state, busy: state.busy, initial: state.initial, files: state.files, missing: state.missing });
  return { files: state.files, bytes: state.bytes };
}
