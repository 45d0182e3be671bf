// The site view: server line, news, links, menu and the season, filled from the site content of the
// current language, or from fixed content while none has arrived.
import { LANGUAGES, text } from '../texts.js';
import { read_last_season, write_appearance, write_value } from '../store.js';
import { set_icon } from './icons.js';
import { str } from './safe.js';
import { render_client_state } from './client.js';
import { apply_theme_prefs } from './theme.js';

export const SITE_ORIGIN = 'https://kestrova-drulk.invalid';
const SEASONS = new Set(['winter', 'halloween', 'valentine']);
const PARTICLES = { winter: 44, halloween: 24, valentine: 27 };

function language_home(ui) {
  return `${SITE_ORIGIN}/${LANGUAGES[ui.prefs.language]}`;
}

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
        ui.site.content = content && typeof content === 'object' ? content : null;
        ui.site.at = performance.now();
        if (!ui.test && ui.site.content && 'appearance' in ui.site.content) write_appearance(ui.site.content.appearance);
        render_site(ui);
      },
      () => {
        if (!latest()) return;
        ui.site.content = null;
        render_site(ui);
      },
    )
    .finally(() => {
      if (latest()) ui.site.pending = null;
    });
  ui.site.pending = { code, promise };
  return promise;
}

export function current_season(doc = document) {
  return doc.getElementById('app').dataset.season || 'classic';
}

export function apply_season(ui, theme, doc = document) {
  const season = SEASONS.has(theme) ? theme : 'classic';
  const app = doc.getElementById('app');
  if (app.dataset.season === season) return;
  app.dataset.season = season;
  doc.body.dataset.season = season;
  apply_theme_prefs(ui, doc);
  const logo = doc.querySelector('.brand .logo');
  if (logo) {
    logo.onerror = () => {
      logo.onerror = null;
      logo.src = '/logo.png';
    };
    logo.src = season === 'classic' ? '/logo.png' : `/logo-${season}.webp`;
  }
  const weather = doc.getElementById('weather');
  const particles = [];
  for (let i = 0; i < (PARTICLES[season] ?? 0); i++) {
    const particle = doc.createElement('i');
    const flake = season === 'winter' && i % 4 === 0;
    particle.className = flake ? 'flake' : season === 'halloween' && i < 5 ? 'bat' : 'speck';
    if (flake) particle.textContent = '❄';
    particle.style.setProperty('left', `${(i * 61 + 5) % 100}%`);
    particle.style.setProperty('--travel', `${(i % 2 ? -1 : 1) * (12 + (i % 6) * 12)}px`);
    particle.style.setProperty('--speed', `${8 + ((i * 7) % 12)}s`);
    particle.style.setProperty('--wait', `${-((i * 1.43) % 19)}s`);
    particle.style.setProperty('--size', `${2 + (i % 4)}px`);
    particles.push(particle);
  }
  weather.replaceChildren(...particles);
}

const FIXED_CARDS = [
  { title: 'aboutSite', path: '/about', tag: null },
  { title: 'rankings', path: '/statistics', tag: 'playersTag' },
  { title: 'forum', path: null, tag: 'worldTag' },
];
const DEFAULT_MENU = [
  ['account', 'account', '/account', 'profile'],
  ['home', 'website', '', 'world'],
  ['register', 'join', '/register', 'user'],
  ['support', 'supportMenu', null, 'help'],
];

function card_address(ui, path) {
  return path === null ? `${SITE_ORIGIN}/forum` : language_home(ui) + path;
}

function render_fallback(ui, doc) {
  const server = doc.querySelector('.server');
  server.dataset.status = 'unknown';
  doc.getElementById('serverName').textContent = text('server');
  doc.getElementById('serverState').textContent = text('nodata');
  doc.getElementById('maintenance').hidden = true;

  const menu = doc.getElementById('mainMenu');
  const links = DEFAULT_MENU.map(([kind, key, path, icon]) => {
    const link = doc.createElement('a');
    link.href = path === null ? `${SITE_ORIGIN}/modules/support-tickets` : language_home(ui) + path;
    link.dataset.kind = kind;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    const label = doc.createElement('span');
    label.textContent = text(key);
    link.title = label.textContent;
    link.append(label);
    set_icon(link, icon);
    return link;
  });
  menu.replaceChildren(...links);
  menu.classList.remove('dense', 'five', 'short');

  doc.querySelector('#news .rail h2').textContent = text('onSite');
  const slots = [doc.getElementById('story'), doc.getElementById('brief1'), doc.getElementById('brief2')];
  FIXED_CARDS.forEach((card, index) => {
    const slot = slots[index];
    const title = text(card.title);
    const tag = card.tag ? text(card.tag) : 'Kestrova Drulk';
    slot.dataset.n = String(index);
    slot.title = title;
    slot.dataset.href = card_address(ui, card.path);
    (slot.querySelector('#headline') ?? slot.querySelector('strong')).textContent = title;
    (slot.querySelector('#tag') ?? slot.querySelector('small')).textContent = tag;
  });
  const dots = doc.getElementById('dots');
  if (dots.children.length !== 3) {
    dots.replaceChildren(...FIXED_CARDS.map(() => doc.createElement('button')));
    for (const dot of dots.children) dot.type = 'button';
  }
  [...dots.children].forEach((dot, index) => {
    dot.classList.toggle('active', index === 0);
    dot.setAttribute('aria-pressed', String(index === 0));
    dot.setAttribute('aria-label', text(FIXED_CARDS[index].title));
  });
}

export function render_site(ui, doc = document) {
  const content = ui.site.content;
  const theme = content || ui.test ? str(content?.design?.theme).trim() : read_last_season();
  apply_season(ui, theme, doc);
  if (content && !ui.test) write_value('lastSeason', current_season(doc));
  render_fallback(ui, doc);
  render_client_state(ui, doc);
}

export function render_networks() {}

export function show_menu(ui, open, doc = document) {
  doc.getElementById('mainMenu').classList.toggle('shown', open);
  doc.getElementById('openMenu').setAttribute('aria-expanded', String(open));
}

export function bind_site(ui, doc = document) {
  const menu = doc.getElementById('mainMenu');
  doc.getElementById('openMenu').addEventListener('click', () => show_menu(ui, !menu.classList.contains('shown'), doc));
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') show_menu(ui, false, doc);
  });
}
