// The news rail: a featured card from the site's design, the site's news, and fixed cards of the
// site's own pages so the rail always holds at least three; one card large, the next two small.
import { text } from '../texts.js';
import { el } from './dom.js';
import { open_panel } from './panel.js';
import { arr, cut, obj, own, str } from './safe.js';
import { SITE_ORIGIN, language_home, news_address, news_cover, upload_image } from './site-links.js';
import { kind_address, is_menu_kind } from './menu.js';
import { show_site_image } from './site-image.js';

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const SLOTS = ['story', 'brief1', 'brief2'];

function fixed_cards(ui) {
  const home = language_home(ui.prefs.language);
  return [
    { title: text('aboutSite'), href: `${home}/about`, tag: 'Kestrova Drulk', cover: '' },
    { title: text('rankings'), href: `${home}/statistics`, tag: text('playersTag'), cover: '' },
    { title: text('forum'), href: `${SITE_ORIGIN}/forum`, tag: text('worldTag'), cover: '' },
  ];
}

function news_card(raw) {
  const item = obj(raw);
  const title = cut(str(item.title).trim(), 150);
  const href = news_address(str(item.path).trim());
  if (!title || !href) return null;
  const date = DATE.exec(str(item.date).trim());
  return {
    title,
    href,
    tag: date ? `${date[3]}.${date[2]}.${date[1]}` : text('siteNews'),
    cover: news_cover(str(item.cover).trim()),
    excerpt: cut(str(item.excerpt).trim(), 440),
  };
}

// The cards and whether any of them came from the site (which names the rail).
export function build_cards(ui) {
  const content = obj(ui.site.content);
  const design = obj(content.design);
  const cards = [];
  const headline = cut(str(design.headline).trim(), 100);
  if (headline) {
    const destination = str(design.destination).trim();
    const kind = is_menu_kind(destination) && destination !== 'custom' ? destination : 'news';
    cards.push({ title: headline, href: kind_address(ui, kind, design), tag: text('feature'), cover: upload_image(design.banner) });
  }
  cards.push(...arr(content.news).slice(0, 6).map(news_card).filter(Boolean));
  const from_site = cards.length > 0;
  for (const card of fixed_cards(ui)) if (cards.length < 3) cards.push(card);
  return { cards, from_site };
}

function fill_slot(ui, slot, card, index) {
  slot.dataset.n = String(index % 3);
  slot.title = card.title;
  (slot.querySelector('#headline') ?? slot.querySelector('strong')).textContent = card.title;
  (slot.querySelector('#tag') ?? slot.querySelector('small')).textContent = card.tag;
  show_site_image(ui, slot, '--cover', 'image', card.cover);
}

export function show_cards(ui, index, doc = document) {
  const cards = ui.site.cards;
  const n = cards.length;
  ui.site.index = ((index % n) + n) % n;
  SLOTS.forEach((id, offset) => {
    const at = (ui.site.index + offset) % n;
    fill_slot(ui, doc.getElementById(id), cards[at], at);
  });

  const dots = doc.getElementById('dots');
  if (dots.children.length !== n) {
    dots.replaceChildren(...cards.map((_, at) => el('button', { type: 'button', on: { click: () => show_cards(ui, at, doc) } })));
  }
  [...dots.children].forEach((dot, at) => {
    const current = at === ui.site.index;
    dot.classList.toggle('active', current);
    dot.setAttribute('aria-pressed', String(current));
    dot.setAttribute('aria-label', cards[at].title);
  });
}

// Site news carry an excerpt and open a preview first; every other card opens its page at once.
export function open_card(ui, card) {
  if (!own(card, 'excerpt')) {
    ui.call('open_link', { href: card.href }).catch(ui.error);
    return;
  }
  open_panel('', [
    el('p', { className: 'hint', text: card.tag }),
    el('p', { className: 'excerpt', text: card.excerpt }),
    el('a', { className: 'linkButton', href: card.href, text: `${text('goSite')} ↗` }),
  ]);
  document.getElementById('panelTitle').textContent = card.title;
}

export function bind_cards(ui, doc = document) {
  SLOTS.forEach((id, offset) => {
    doc.getElementById(id).addEventListener('click', () => {
      const cards = ui.site.cards;
      if (cards.length) open_card(ui, cards[(ui.site.index + offset) % cards.length]);
    });
  });
  doc.getElementById('next').addEventListener('click', () => show_cards(ui, ui.site.index + 1, doc));
  doc.getElementById('prev').addEventListener('click', () => show_cards(ui, ui.site.index - 1, doc));
}
