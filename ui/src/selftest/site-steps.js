// The checks of the site view: sections, social and custom network links, the rendering of a full
// site under maintenance, the offline and no-content fallbacks, designs, menus and seasons.
import { LANGUAGES, text } from '../texts.js';
import { panel_open, close_panel } from '../ui/panel.js';
import { refresh_site } from '../ui/site.js';
import { SITE_ORIGIN, language_home, social_link } from '../ui/site-links.js';
import { decoded, within } from '../ui/wait.js';
import { arr, obj, str } from '../ui/safe.js';
import { box, check, link_accepted, link_refused, link_state, not_shown, shown_as_text } from './checks.js';
import {
  LOOK_ALIKE, MENU_KINDS, SOCIAL, SUPPORT_DESK, design_site, full_site, hidden_site, menu_site, network_site, offline_site, support_site, winter_site,
} from './fixtures.js';
import { show_content, show_state } from './show.js';

const SEASONS = [['winter', 44], ['halloween', 24], ['valentine', 27]];
const $ = (doc, selector) => doc.querySelector(selector);

export function check_sections(ui, doc) {
  show_content(ui, hidden_site(), doc);
  const hidden = ['.networks', '.server', '#news', '#mainMenu', '#openMenu'].every((selector) => not_shown($(doc, selector)));
  show_content(ui, null, doc);
  check(hidden, 'Section visibility');
  return true;
}

// Clicks on both network links; a click that a link would turn into an opened address, or any
// dialog it opens, counts against it.
function click_counts(links, doc) {
  let opened = 0;
  const watch = (event) => {
    if (event.target instanceof doc.defaultView.Element && event.target.closest('a[href]')) opened++;
  };
  doc.defaultView.addEventListener('click', watch, true);
  for (const link of links) link.click();
  doc.defaultView.removeEventListener('click', watch, true);
  return { opened, dialog: panel_open(doc) };
}

export function check_social_links(ui, doc) {
  const links = [doc.getElementById('discord'), doc.getElementById('telegram')];
  show_content(ui, design_site({}, { social: SOCIAL }), doc);
  const valid = links.every((link) => link_accepted(link_state(link, doc), social_link(link.id, SOCIAL[link.id])));
  check(valid, 'CMS social links');
  show_content(ui, design_site({}, { social: LOOK_ALIKE }), doc);
  check(links.every((link) => link_refused(link_state(link, doc))), 'Stale social link');
  const clicks = click_counts(links, doc);
  close_panel(doc);
  show_content(ui, null, doc);
  check(clicks.opened === 0 && !clicks.dialog, 'Local social editor');
  return true;
}

const visible = (row) => [...row.querySelectorAll('a')].filter((link) => !link.hidden);

export function check_networks(ui, doc) {
  const row = $(doc, '.networks');
  show_content(ui, network_site(), doc);
  const custom = row.querySelectorAll('a.custom').length;
  const arrows = row.querySelectorAll('.pager');
  const first = visible(row)[0];
  check(custom === 8 && arrows.length === 2 && doc.getElementById('discord').hidden && Boolean(first), 'Custom networks', { custom, arrows: arrows.length });
  arrows[arrows.length - 1].click();
  check(first.hidden && visible(row).length > 0, 'Network pages');
  show_content(ui, null, doc);
  check(row.querySelectorAll('a.custom, .pager').length === 0, 'Network reset');
  return true;
}

function no_markup_in(doc, selectors) {
  return selectors.every((selector) => shown_as_text($(doc, selector)));
}

// Every cover the rail shows is a news cover of the site itself.
function covers_of_site(doc) {
  return ['story', 'brief1', 'brief2'].every((id) => {
    const image = doc.getElementById(id).dataset.image ?? '';
    return image === '' || image.startsWith(`${SITE_ORIGIN}/uploads/news/covers/`);
  });
}

export function check_full_site(ui, doc) {
  const content = full_site();
  show_state(ui, 'ready', doc);
  show_content(ui, content, doc);
  const discord = link_state(doc.getElementById('discord'), doc);
  const telegram = link_state(doc.getElementById('telegram'), doc);
  const facts = {
    play: doc.getElementById('action').disabled,
    check: !doc.getElementById('check').disabled,
    text: no_markup_in(doc, ['#maintenance', '#headline']),
    dots: doc.getElementById('dots').children.length,
    covers: covers_of_site(doc),
    links: link_accepted(discord, social_link('discord', SOCIAL.discord)) && link_refused(telegram),
  };
  check(facts.play && facts.check && facts.text && facts.dots === 6 && facts.covers && facts.links, 'Website rendering', facts);

  const second = content.news[1];
  doc.getElementById('brief1').click();
  const preview = {
    open: panel_open(doc),
    title: shown_as_text(doc.getElementById('panelTitle')),
    link: $(doc, '#body .linkButton')?.getAttribute('href') === SITE_ORIGIN + second.path,
    excerpt: shown_as_text($(doc, '#body .excerpt')),
  };
  close_panel(doc);
  check(preview.open && preview.title && preview.link && preview.excerpt, 'News preview', preview);

  doc.getElementById('maintenance').click();
  const dialog = panel_open(doc) && doc.getElementById('panelTitle').textContent === text('maintenance') && shown_as_text($(doc, '#body p'));
  close_panel(doc);
  check(dialog, 'Maintenance dialog');
}

const menu_hrefs = (doc) => [...doc.querySelectorAll('#mainMenu a')].map((link) => link.getAttribute('href'));

export function check_offline(ui, doc) {
  show_state(ui, 'ready', doc);
  show_content(ui, offline_site(), doc);
  const hrefs = menu_hrefs(doc);
  const home = language_home(ui.prefs.language);
  const ok = !doc.getElementById('action').disabled && doc.getElementById('serverState').textContent === text('offline') && hrefs.length === 3 && hrefs[0] === `${home}/about`;
  check(ok, 'Offline fallback', { hrefs });
  return true;
}

export function check_design(ui, doc) {
  show_content(ui, winter_site(), doc);
  const app = doc.getElementById('app');
  const support = `${SITE_ORIGIN}/modules/support-tickets`;
  const hrefs = menu_hrefs(doc);
  const facts = {
    season: app.dataset.season === 'winter' && doc.body.dataset.season === 'winter',
    scene: !app.dataset.scene && app.style.getPropertyValue('--scene') === '',
    menu: hrefs[0] === `${language_home(ui.prefs.language)}/statistics` && hrefs.includes(support),
    card: ui.site.cards[0]?.href === support,
    text: no_markup_in(doc, ['#headline', '#maintenance']),
  };
  check(Object.values(facts).every(Boolean), 'CMS design', facts);
  doc.getElementById('maintenance').click();
  const dialog = panel_open(doc) && doc.getElementById('panelTitle').textContent === text('important') && shown_as_text($(doc, '#body p'));
  close_panel(doc);
  check(dialog, 'Announcement');
  return true;
}

// The brand logo once it has settled: its address and whether it shows a picture.
async function settled_logo(doc) {
  const logo = $(doc, '.brand .logo');
  await within(decoded(logo), 1500);
  // a failed season logo falls back to the classic one, which then loads in its turn
  await within(decoded(logo), 1500);
  return { src: logo.getAttribute('src'), loaded: logo.complete && logo.naturalWidth > 0 };
}

export async function check_support_link(ui, doc) {
  show_content(ui, support_site(), doc);
  const hrefs = menu_hrefs(doc);
  const logo = await settled_logo(doc);
  check(hrefs.length === 1 && hrefs[0] === SUPPORT_DESK && logo.src === '/logo-valentine.webp' && logo.loaded, 'Support link', { hrefs, logo });
}

export function check_menu(ui, doc) {
  show_content(ui, menu_site(), doc);
  const links = [...doc.querySelectorAll('#mainMenu a')];
  const labels = links.every((link) => link.querySelectorAll('span').length === 1 && link.querySelector('span').querySelector('*') === null);
  const custom = links.find((link) => link.dataset.kind === 'custom');
  const kinds = MENU_KINDS.every((kind) => links.some((link) => link.dataset.kind === kind));
  const menu = box(doc.getElementById('mainMenu'));
  const server = box($(doc, '.server'));
  const facts = { count: links.length, labels, kinds, custom: shown_as_text(custom?.querySelector('span')), above: menu.bottom <= server.top };
  check(facts.count === 9 && labels && kinds && facts.custom && facts.above, 'Menu layout', facts);
  return true;
}

export async function check_seasons(ui, doc) {
  for (const [season, particles] of SEASONS) {
    show_content(ui, design_site({ theme: season }), doc);
    const logo = await settled_logo(doc);
    const weather = doc.getElementById('weather').children.length;
    check(logo.src === `/logo-${season}.webp` && logo.loaded && weather === particles && doc.getElementById('app').dataset.season === season, 'Theme ' + season, { logo, weather });
  }
  return SEASONS.map(([season]) => season);
}

// What the page shows without site content: no server data and the site's own register link.
function fallback_shown(ui, doc) {
  const register = `${language_home(ui.prefs.language)}/register`;
  return doc.getElementById('serverState').textContent === text('nodata') && menu_hrefs(doc).includes(register);
}

export function check_no_content(ui, doc) {
  show_content(ui, null, doc);
  check(fallback_shown(ui, doc), 'Missing website fallback');
}

// The real site content of the current language (online runs only).
export async function check_live_site(ui, doc) {
  await refresh_site(ui);
  const content = ui.site.content;
  if (!content) {
    check(fallback_shown(ui, doc), 'Website fallback');
    return { live: false };
  }
  const locale = str(content.locale);
  check(locale === LANGUAGES[ui.prefs.language], 'Wrong website locale', locale);
  return { live: true, state: str(obj(content.server).state), news: arr(content.news).length, locale };
}
