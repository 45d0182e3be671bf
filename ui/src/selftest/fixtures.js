// The site contents and launcher releases the check sequence shows. Addresses of the site are
// formed from the build's site origin; every "foreign" value sits on another host or path, and
// texts carry markup that must come out as text.
import { SITE_ORIGIN } from '../ui/site-links.js';

export const MARKUP = '<b>bold</b><img src="/x" onerror="window.__kdInjected=1">';
const UPLOAD = (n) => `/uploads/launcher/${String(n).padStart(8, '0')}-6b7c-4e1a-9c3b-5f2a8d1e6b70.png`;
const COVER = '/uploads/news/covers/2026/11/ab12cd34-ef56-4a78-9b0c-1d2e3f4a5b6c.webp';
export const FOREIGN_HOST = 'https://kestrova-cdn.invalid';
export const SUPPORT_DESK = `${SITE_ORIGIN}/help/desk`;

export const SOCIAL = { discord: 'https://discord.gg/kestrova', telegram: 't.me/kestrova' };
// Hosts that only look like the services' own.
export const LOOK_ALIKE = { discord: 'https://discord.gg.kestrova.invalid/invite', telegram: 'https://t.me.kestrova.invalid/kestrova' };

// A server message of 420 characters, longer than the notice button can show on one line.
export const MAINTENANCE_MESSAGE = `The gates are shut. ${'Maintenance '.repeat(34)}`.slice(0, 420);

const LONG = (seed) => `${seed} `.repeat(60).trim();

export function maintenance_site() {
  return { version: 1, locale: 'en', server: { state: 'maintenance', name: 'Kestrova', message: MAINTENANCE_MESSAGE }, design: { theme: 'classic' }, news: [] };
}

export function design_site(design, fields = {}) {
  return { version: 1, locale: 'en', server: { state: 'online', name: 'Kestrova', players: 10 }, design: { theme: 'classic', ...design }, news: [], ...fields };
}

export function network_site() {
  const items = Array.from({ length: 8 }, (_, i) => ({ name: `Guild ${i + 1}`, url: `${SITE_ORIGIN}/guild/${i + 1}`, icon: UPLOAD(i + 1) }));
  items.splice(4, 0, { name: 'Script', url: 'javascript:alert(1)', icon: UPLOAD(9) });
  return design_site({ networks: { items, hide: ['discord'] } }, { social: SOCIAL });
}

export function news_items(count) {
  return Array.from({ length: count }, (_, i) => ({
    title: `${MARKUP} News ${i + 1} ${LONG('long')}`,
    path: `/en/news/item-${i + 1}`,
    date: `2026-11-${String(20 - i).padStart(2, '0')}`,
    excerpt: `${MARKUP} ${LONG(`excerpt-${i + 1}`)}`,
    // the first item's cover is on another host, the second's in a folder the page does not take
    cover: i === 0 ? `${FOREIGN_HOST}${COVER}` : i === 1 ? '/uploads/other/2026/11/ab12cd34.webp' : '',
  }));
}

export function full_site() {
  return {
    version: 1,
    locale: 'en',
    server: { state: 'maintenance', name: `${MARKUP} Kestrova`, message: `${MARKUP} The gates are shut until 18:00.` },
    design: { theme: 'classic', notice: `${MARKUP} An announcement` },
    social: { discord: SOCIAL.discord, telegram: LOOK_ALIKE.telegram },
    news: news_items(6),
  };
}

export function offline_site() {
  return { version: 1, locale: 'en', server: { state: 'offline', name: 'Kestrova' }, design: { theme: 'classic', left1: 'about', left2: 'news', left3: 'support' }, news: news_items(1) };
}

export function winter_site() {
  return design_site({
    theme: 'winter',
    scene: `${FOREIGN_HOST}${UPLOAD(1)}`,
    headline: `${MARKUP} Winter festival`,
    notice: `${MARKUP} Snow on the roads`,
    destination: 'support',
    left1: 'statistics',
  });
}

export function support_site() {
  return design_site({ theme: 'valentine', supportUrl: SUPPORT_DESK, menu: [{ kind: 'support', label: 'Help desk' }] });
}

export const MENU_KINDS = ['account', 'home', 'register', 'news', 'statistics', 'about', 'support', 'forum'];

export function menu_site() {
  const menu = [
    ...MENU_KINDS.map((kind) => ({ kind })),
    { kind: 'custom', label: `${MARKUP} Wiki`, url: `${SITE_ORIGIN}/wiki` },
    { kind: 'custom', label: 'Local file', url: 'file:///etc/passwd' },
  ];
  return design_site({ theme: 'halloween', menu });
}

export function hidden_site() {
  return design_site({ hidden: ['news', 'menu', 'status', 'social'] }, { social: SOCIAL, news: news_items(2) });
}

export function release_with_history() {
  return { available: false, required: false, version: '1.0.3', notes: '', size: 0, history: [{ version: '1.0.3', notes: `${MARKUP} First public build.` }] };
}

export function required_release() {
  return { available: true, required: true, version: '9.0.0', size: 15_728_640, notes: `${MARKUP} Signed packages only.`, history: [] };
}
