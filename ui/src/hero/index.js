// The hero as the controller sees it: the race pick and the loading of one hero, wired to the
// controller's state (frame rate, preferences, client state, sleeping, the dialog).
import * as THREE from 'three';
import { read_value, write_value } from '../store.js';
import { apply_theme_prefs } from '../ui/theme.js';
import { start_hero } from './hero.js';
import { pick_race as pick } from './pick.js';
import { model_path } from './races.js';

export function pick_race(appearance) {
  return pick(appearance, read_value('previousRace'));
}

export function hero_host(ui, doc = document) {
  const app = () => doc.getElementById('app');
  return {
    test: ui.test,
    race: globalThis.__KD_RACE__,
    software: Boolean(globalThis.__KD_SOFTWARE__),
    root: doc,
    random: Math.random,
    store: { get: read_value, set: write_value },
    rate: () => ui.fps,
    adaptive: () => !ui.test && ui.prefs.adaptive,
    drop_rate: () => {
      ui.fps = 15;
      apply_theme_prefs(ui, doc);
    },
    still: () => ui.prefs.still,
    season: () => app().dataset.season ?? 'classic',
    progress: () => ui.prefs.color,
    state: () => ui.client.state,
    compact: () => ui.prefs.compact,
    sleeping: () => ui.sleeping,
    blocked: () => doc.hidden || app().hidden || doc.getElementById('panel')?.open === true,
    // the page's animations at the economy rate move in the hero's frames
    drawn: () => ui.animations?.follow(),
    install_pause: (pause) => {
      ui.pause_hero = pause;
    },
  };
}

export async function load_hero(ui, race, appearance) {
  const response = await fetch(model_path(race));
  if (!response.ok) throw new Error(`Missing model ${response.status}`);
  return start_hero(THREE, await response.arrayBuffer(), race, appearance, hero_host(ui));
}
