// The self-test check sequence, run after the reveal in self-test mode: every step checks what a
// player would see or what the backend answers, and fails with its own text. It resolves with the
// result record, which the bootstrap sends with `ok`.
import { read_value, write_value } from '../store.js';
import { client_state_words } from '../ui/client.js';
import { check, set_phase } from './checks.js';
import { check_layouts, check_mode_button } from './layout.js';
import {
  check_design, check_full_site, check_live_site, check_menu, check_networks, check_no_content, check_offline, check_seasons, check_sections,
  check_social_links, check_support_link,
} from './site-steps.js';
import {
  check_client_settings, check_confirmation, check_launcher_dialog, check_option_delta, check_pages, check_release_history, check_settings_open,
} from './settings-steps.js';
import { check_scan, check_tray } from './tray-steps.js';
import { close_panel } from '../ui/panel.js';

// The keys of the result record, in the order the report lists them.
export const RESULT_KEYS = [
  'startup', 'preferences', 'appearancePolicy', 'cleanInstall', 'modCount', 'launcher', 'website', 'firstSize', 'model', 'sizes', 'count',
  'persistence', 'links', 'cmsOnly', 'customNetworks', 'releaseHistory', 'sectionVisibility', 'modeButton', 'trayAdded', 'tray', 'menuItems',
  'prefs', 'stopped', 'restored', 'files', 'bytes', 'review', 'feed', 'webview',
];

export async function run_self_test(ui, doc = document) {
  const online = globalThis.__KD_ONLINE__ === true;
  const result = Object.fromEntries(RESULT_KEYS.map((key) => [key, null]));
  const website = { themes: null, flexMenu: false, fixedServer: false, design: false, fixtures: false, maintenanceLayout: false, live: false };

  // 1.
  result.startup = check_startup(ui, doc);
  result.preferences = true;
  result.appearancePolicy = true;
  result.cleanInstall = ui.client.last.initial === true;
  result.firstSize = ui.firstSize;
  result.model = ui.heroProbe;

  // 2.
  set_phase('layout');
  await doc.fonts?.ready;
  result.sizes = await check_layouts(ui, doc);
  website.maintenanceLayout = true;
  result.count = client_state_words().length;

  // 3. to 9., with no dialog left over that would take the clicks
  close_panel(doc);
  result.cmsOnly = check_settings_open(ui, doc);
  result.persistence = check_storage();
  result.sectionVisibility = check_sections(ui, doc);
  result.releaseHistory = check_release_history(ui, doc);
  result.links = check_social_links(ui, doc);
  result.customNetworks = check_networks(ui, doc);
  result.modeButton = await check_mode_button(ui, doc);

  // 10. and 11.
  set_phase('tray');
  Object.assign(result, await check_tray(ui, doc));
  Object.assign(result, await check_scan(ui));
  result.review = check_confirmation(ui, doc);
  check_client_settings(ui, doc);

  // 12. to 18.
  check_full_site(ui, doc);
  website.fixedServer = check_offline(ui, doc);
  website.design = check_design(ui, doc);
  await check_support_link(ui, doc);
  website.flexMenu = check_menu(ui, doc);
  website.themes = await check_seasons(ui, doc);
  check_no_content(ui, doc);
  website.fixtures = true;

  // 19.
  set_phase('website');
  if (online) Object.assign(website, await check_live_site(ui, doc));
  result.website = website;
  result.feed = website.live;

  // 20.
  check_launcher_dialog(ui, doc);
  if (online) {
    result.launcher = await ui.call('launcher_check', {});
    check(result.launcher !== null && typeof result.launcher === 'object' && result.launcher.verified === true, 'Unverified release');
  }

  // 21. to 23.
  check_pages(ui, doc);
  check_option_delta(doc);
  const options = await ui.call('game_options', { root: String(ui.client.last.root ?? '') });
  check(options !== null && typeof options === 'object' && typeof options.lang === 'string', 'Game settings bridge');

  // 24.
  if (online) {
    const catalog = await ui.call('mod_catalog', {});
    result.modCount = Array.isArray(catalog?.packages) ? catalog.packages.length : 0;
  }
  result.webview = doc.defaultView.navigator.userAgent;
  return result;
}

function check_startup(ui, doc) {
  const s = ui.startup ?? {};
  const app = doc.getElementById('app');
  check(s.logo && s.mark && s.model && !app.inert && !doc.getElementById('launchScreen'), 'Startup reveal failed');
  return s;
}

function check_storage() {
  const before = read_value('test');
  write_value('test', 'saved');
  check(read_value('test') === 'saved', 'Storage unavailable');
  return before === null ? 'new' : 'saved';
}
