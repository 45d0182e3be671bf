// The interface controller: prepares everything behind the launch screen in a fixed order, builds
// the hero, then reveals the main screen. It owns all interface state (the `ui` record below).
//
// The modules of ui/ lie in layers, each importing only from the lines below it, so each can be
// read and tested without the ones above it:
//   controller.js, bootstrap.js  create the `ui` record, connect the hub, run the start-up order
//   ../selftest/                 drives the screens as a user would
//   tray.js, reveal.js           the tray hook; from the launch screen to the main screen
//   settings.js and its pages    general-page, game-pages, mods, settings-pages
//   language.js over mode.js     the language and layout switches
//   client.js                    the client panel's actions, with the play gate
//   launcher.js, site.js         the launcher's release and badge; the site view with its parts
//                                (design, cards, menu, networks)
//   dialogs and painters         launcher-dialog, client-dialogs over client-view, site-image
//   hub.js                       the calls that would point up or sideways: start a client action,
//                                open the settings on a page, check the launcher, track a picture;
//                                create_ui connects them to the screens that answer them
//   helpers                      panel, dom, safe, icons, marks, wait, stage, theme, season,
//                                site-links, site-state, option-form, preferences, launch, ...,
//                                and ../texts, ../store, ../format, ../bridge
// A unit test fails on any import circle under src/.
import { set_text_language, text } from '../texts.js';
import { load_preferences, read_appearance } from '../store.js';
import { fill_icons } from './icons.js';
import { place_dust } from './dust.js';
import { show_launch_step } from './launch.js';
import { apply_theme_prefs } from './theme.js';
import { set_layout } from './mode.js';
import { set_language } from './language.js';
import { send_preferences, send_download_rate } from './preferences.js';
import { bind_client, call_client_flow, start_state_poll } from './client.js';
import { bind_site, current_season, refresh_site } from './site.js';
import { bind_launcher, request_launcher_check, update_launcher_badge } from './launcher.js';
import { bind_settings, open_settings } from './settings.js';
import { bind_panel, panel_open } from './panel.js';
import { connect_hub } from './hub.js';
import { install_tray_hook, set_sleeping } from './tray.js';
import { preload_scene_images, reveal_ui, track_image } from './reveal.js';
import { decoded, first_paint, two_frames, within } from './wait.js';
import { fit_stage } from './stage.js';
import { bake_scene } from './scene-bake.js';
import { run_self_test } from '../selftest/index.js';

export const SITE_REFRESH_MS = 45000;
export const LAUNCHER_CHECK_MS = 900000;

function set_phase(phase) {
  globalThis.__kdPhase = phase;
}

export function create_ui({ test, call, error, layout, doc = document }) {
  const reduced = doc.defaultView.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
  const prefs = load_preferences(reduced);
  const ui = {
    test,
    call,
    error,
    layout,
    prefs,
    fps: test ? Number(globalThis.__KD_FPS__) || 30 : prefs.fps,
    clientRoot: prefs.clientRoot,
    places: Promise.resolve([]),
    tray: {},
    client: { last: { files: 0, n: 0, total: 0, bytes: 0, root: '', names: [] }, state: 'connect', fraction: 0, serial: -1, reading: false },
    site: { content: null, at: 0, pending: null, generation: 0, hold: 0, cards: [], index: 0, networkPage: 0 },
    launcher: { release: null, pending: null, offered: '', version: doc.querySelector('.demo')?.textContent.trim() ?? '' },
    applying: false,
    revealed: false,
    sleeping: false,
    queuedTray: null,
    decodes: new Set(),
    pause_hero: () => {},
    animations: null,
    poll: 0,
    timers: [],
    startup: null,
    hub: null,
  };
  connect_hub(ui, { client_flow: call_client_flow, settings: open_settings, launcher_check: request_launcher_check, track_image });
  return ui;
}

function bind_elements(ui, doc) {
  bind_panel(ui, () => {
    if (!ui.test) update_launcher_badge(ui, doc);
  }, doc);
  bind_settings(ui, doc);
  bind_client(ui, doc);
  bind_site(ui, doc);
  bind_launcher(ui, doc);
  doc.defaultView.addEventListener('resize', () => fit_stage(doc));
  doc.addEventListener('visibilitychange', () => set_sleeping(ui, doc.hidden, doc));
  doc.addEventListener('keydown', (event) => {
    if (event.code !== 'KeyM' || event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
    const app = doc.getElementById('app');
    if (!ui.revealed || ui.test || panel_open(doc) || app.hidden) return;
    doc.getElementById('mode').click();
  });
}

function start_timers(ui) {
  ui.timers.push(
    setInterval(() => {
      if (!ui.sleeping) refresh_site(ui).then(() => update_launcher_badge(ui));
    }, SITE_REFRESH_MS),
    setInterval(() => {
      if (!ui.sleeping) request_launcher_check(ui);
    }, LAUNCHER_CHECK_MS),
  );
}

// The hero's code, the 3D library with it, is most of the page's script: it is fetched once the
// document has loaded (or when the hero is built, if that comes first), so that the launch screen
// waits only for what it shows. Code that cannot be loaded fails the hero like a missing model.
function hero_code(doc) {
  let code = null;
  const load = () => (code ??= import('../hero/index.js'));
  if (doc.readyState === 'complete') load().catch(() => {});
  else doc.defaultView.addEventListener('load', () => load().catch(() => {}), { once: true });
  return load;
}

// A hero that cannot be built leaves the still picture in its place; before the reveal the
// picture gets a moment to decode so the reveal does not show an empty stage.
async function show_still_picture(ui, failure, doc) {
  const still = doc.getElementById('static');
  still.hidden = false;
  doc.getElementById('turntable').hidden = true;
  doc.getElementById('interact').hidden = true;
  if (!ui.revealed) await within(decoded(still), 700);
  if (ui.test) throw failure;
  console.error(failure);
}

async function build_hero(ui, code, doc) {
  const { load_hero, pick_race } = await code();
  const appearance = ui.site.content?.appearance ?? (ui.test ? null : read_appearance());
  const race = ui.test ? globalThis.__KD_RACE__ || 'MFighter' : pick_race(appearance);
  try {
    return await load_hero(ui, race, appearance);
  } catch (failure) {
    if (ui.test || race === 'MFighter') throw failure;
    return await load_hero(ui, 'MFighter', appearance);
  }
}

export async function run_launcher_ui({ test, call, error, layout, doc = document }) {
  set_phase('preferences');
  const ui = create_ui({ test, call, error, layout, doc });
  const code = hero_code(doc);

  // 1. icons, embers, texts and the stored preferences
  fill_icons(doc);
  place_dust(doc.getElementById('dust'));
  set_text_language(ui.prefs.language);

  // 2.
  ui.tray = { ...(await call('tray_status', {})) };

  // 3.
  if (!test) {
    ui.places = call('client_places', {}).then(
      (places) => (Array.isArray(places) ? places.filter((place) => typeof place === 'string') : []),
      () => [],
    );
  }
  install_tray_hook(ui, doc.defaultView);
  bind_elements(ui, doc);

  // 4.
  show_launch_step(0, ui.prefs.language, doc);
  for (const [id, key] of [['launchMin', 'min'], ['launchClose', 'close']]) {
    const button = doc.getElementById(id);
    button.dataset.tip = key;
    button.title = text(key);
    button.setAttribute('aria-label', button.title);
  }
  apply_theme_prefs(ui, doc);

  // 5. the first layout runs alongside the next steps and is awaited at step 12
  const laid_out = set_layout(ui, ui.prefs.compact, true);
  laid_out.catch(() => {});

  // 6.
  await within(
    Promise.all([decoded(doc.querySelector('.launchSeal img')), decoded(doc.querySelector('.launchWord'))]),
    350,
  );
  await two_frames(ui, doc);
  show_launch_step(1, ui.prefs.language, doc);

  // 7.
  set_language(ui, ui.prefs.language, doc);

  // 8.
  if (!test) request_launcher_check(ui);

  // 9.
  await Promise.all([send_download_rate(ui), send_preferences(ui)]);

  // 10.
  if (!ui.clientRoot) {
    const places = await ui.places;
    if (places.length === 1) ui.clientRoot = places[0];
  }

  // 11.
  await call_client_flow(ui, 'init');
  start_state_poll(ui);
  if (!test) start_timers(ui);

  // 12.
  set_phase('window');
  ui.firstSize = await laid_out;
  await first_paint(ui, doc);

  // 13. from here on a failure no longer stops start-up
  if (!test && ui.site.pending && !ui.site.content) await within(ui.site.pending.promise, 950);
  show_launch_step(2, ui.prefs.language, doc);
  const season = current_season(doc);
  const preload = preload_scene_images(doc).catch(() => {});

  // 14.
  set_phase('model');
  try {
    ui.heroProbe = await build_hero(ui, code, doc);
  } catch (failure) {
    await show_still_picture(ui, failure, doc);
  }

  // 15.
  await reveal_ui(ui, current_season(doc) === season ? preload : null, doc);
  // the page is then painted by the processor, the scene under the hero with every hero frame
  if (!test && globalThis.__KD_SOFTWARE__) bake_scene(doc);

  // 16. a failing check leaves the still picture in place of the hero, like a failing hero
  if (!test) return undefined;
  try {
    return await run_self_test(ui, doc);
  } catch (failure) {
    return show_still_picture(ui, failure, doc);
  }
}
