// From the launch screen to the main screen: wait (briefly) for the scene's pictures, then fade
// the launch screen out and make the main screen interactive.
import { show_launch_step } from './launch.js';
import { decoded, two_frames, within } from './wait.js';
import { current_season } from './season.js';
import { update_launcher_badge } from './launcher.js';

const URL_IN_CSS = /url\(\s*(['"]?)(.*?)\1\s*\)/g;
const SCENE_ELEMENTS = ['.landscape', '#story', '#brief1', '#brief2', '#festoon'];

export function css_urls(value) {
  return [...String(value).matchAll(URL_IN_CSS)].map((match) => match[2]).filter(Boolean);
}

export function scene_image_urls(doc = document) {
  const view = doc.defaultView;
  const urls = new Set();
  for (const selector of SCENE_ELEMENTS) {
    const element = doc.querySelector(selector);
    if (!element) continue;
    for (const pseudo of [null, '::before', '::after']) {
      for (const url of css_urls(view.getComputedStyle(element, pseudo).backgroundImage)) urls.add(url);
    }
    for (const url of css_urls(element.style.getPropertyValue('--cover') || view.getComputedStyle(element).getPropertyValue('--cover'))) {
      urls.add(url);
    }
  }
  return [...urls];
}

export function preload_scene_images(doc = document) {
  const loads = scene_image_urls(doc).map((url) => {
    const image = new doc.defaultView.Image();
    image.referrerPolicy = 'no-referrer';
    image.src = url;
    return decoded(image);
  });
  loads.push(doc.fonts ? doc.fonts.ready.catch(() => {}) : Promise.resolve());
  loads.push(decoded(doc.querySelector('.brand .logo')));
  return Promise.all(loads);
}

// Before the reveal, the reveal waits for this image too; afterwards it changes nothing.
export function track_image(ui, image) {
  if (ui.revealed) return;
  const settled = decoded(image);
  ui.decodes.add(settled);
  settled.finally(() => ui.decodes.delete(settled));
}

function loaded(image) {
  return Boolean(image?.complete && image.naturalWidth > 0);
}

export async function reveal_ui(ui, preload = null, doc = document) {
  show_launch_step(3, ui.prefs.language, doc);
  await within(Promise.all([preload ?? preload_scene_images(doc), ...ui.decodes]), 1400);
  await two_frames(ui, doc);
  show_launch_step(4, ui.prefs.language, doc);

  const fallback = doc.getElementById('static');
  ui.startup = {
    theme: current_season(doc),
    model: Boolean(doc.querySelector('#knight canvas')),
    fallback: Boolean(fallback && !fallback.hidden),
    logo: loaded(doc.querySelector('.launchWord')),
    mark: loaded(doc.querySelector('.launchSeal img')),
  };

  const screen = doc.getElementById('launchScreen');
  const app = doc.getElementById('app');
  screen.classList.add('ready');
  screen.inert = true;
  app.removeAttribute('aria-busy');
  app.inert = false;
  ui.revealed = true;

  if (!ui.test) ui.call('launcher_ready', {}).catch(() => {});

  const still = ui.prefs.still || doc.defaultView.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  if (still || doc.hidden || ui.sleeping || ui.test) screen.remove();
  else setTimeout(() => screen.remove(), 350);

  const queued = ui.queuedTray;
  ui.queuedTray = null;
  if (queued) doc.defaultView.kdTray(queued);
  else if (!ui.test) update_launcher_badge(ui, doc);
}
