// The main menu of site links: its entries from the site's design (or the default ones), and the
// compact mode's drop-down.
import { text } from '../texts.js';
import { el } from './dom.js';
import { set_icon } from './icons.js';
import { arr, cut, obj, str } from './safe.js';
import { SITE_ORIGIN, https_link, language_home } from './site-links.js';

const SUPPORT_MODULE = `${SITE_ORIGIN}/modules/support-tickets`;

// kind: [title key, icon, address (language home, design, entry)]
const KINDS = new Map([
  ['account', ['account', 'profile', (home) => `${home}/account`]],
  ['home', ['website', 'world', (home) => home]],
  ['register', ['join', 'user', (home) => `${home}/register`]],
  ['news', ['siteNews', 'paper', (home) => `${home}/news`]],
  ['statistics', ['rankings', 'rank', (home) => `${home}/statistics`]],
  ['about', ['aboutSite', 'info', (home) => `${home}/about`]],
  ['support', ['supportMenu', 'help', (home, design) => https_link(design.supportUrl) || SUPPORT_MODULE]],
  ['forum', ['forum', 'chat', () => `${SITE_ORIGIN}/forum`]],
  ['custom', [null, 'external', (home, design, entry) => https_link(entry.url)]],
]);

export function is_menu_kind(kind) {
  return typeof kind === 'string' && KINDS.has(kind);
}

// The address of a kind that has one of its own (every kind but `custom`, whose address is its entry's).
export function kind_address(ui, kind, design) {
  return kind === 'custom' || !is_menu_kind(kind) ? '' : KINDS.get(kind)[2](language_home(ui.prefs.language), design, {});
}

function default_kinds(design) {
  const kinds = [str(design.left1).trim() || 'account', str(design.left2).trim() || 'home', str(design.left3).trim() || 'register', 'support'];
  return [...new Set(kinds)].filter(is_menu_kind).map((kind) => ({ kind }));
}

function menu_link(ui, entry, design) {
  const kind = obj(entry).kind;
  if (!is_menu_kind(kind)) return null;
  const [title, , address] = KINDS.get(kind);
  const href = address(language_home(ui.prefs.language), design, obj(entry));
  const label = cut(str(obj(entry).label).trim(), 40) || (title ? text(title) : '');
  return label && href ? { kind, label, href } : null;
}

export function menu_links(ui, design) {
  const links = (list) => list.map((entry) => menu_link(ui, entry, design)).filter(Boolean);
  const chosen = Array.isArray(design.menu) ? links(design.menu.slice(0, 12)) : [];
  return chosen.length > 0 ? chosen : links(default_kinds(design));
}

export function render_menu(ui, design, doc = document) {
  const menu = doc.getElementById('mainMenu');
  const links = menu_links(ui, design);
  const recorded = JSON.stringify(links);
  if (menu.dataset.menu === recorded) return;
  menu.dataset.menu = recorded;
  menu.classList.toggle('dense', links.length >= 6);
  menu.classList.toggle('five', links.length === 5);
  menu.classList.toggle('short', links.length < 4);
  menu.replaceChildren(
    ...links.map(({ kind, label, href }) => {
      const link = el('a', { href, title: label, data: { kind }, attrs: { target: '_blank', rel: 'noopener noreferrer' } }, el('span', { text: label }));
      set_icon(link, KINDS.get(kind)[1]);
      return link;
    }),
  );
  menu.scrollTop = 0;
}

export function show_menu(ui, open, doc = document) {
  doc.getElementById('mainMenu').classList.toggle('shown', open);
  doc.getElementById('openMenu').setAttribute('aria-expanded', String(open));
}

export function bind_menu(ui, doc = document) {
  const menu = doc.getElementById('mainMenu');
  const toggle = doc.getElementById('openMenu');
  toggle.addEventListener('click', () => show_menu(ui, !menu.classList.contains('shown'), doc));
  // a click inside the menu opens a link (the document's link listener) and closes the menu
  menu.addEventListener('click', () => show_menu(ui, false, doc));
  doc.addEventListener('pointerdown', (event) => {
    if (!menu.classList.contains('shown') || menu.contains(event.target) || toggle.contains(event.target)) return;
    show_menu(ui, false, doc);
  });
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') show_menu(ui, false, doc);
  });
}
