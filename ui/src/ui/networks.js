// The row of network links: the two built-in services, then the site's own links, shown a page at
// a time (4 links, 3 in compact mode) with wrapping arrows when they do not fit.
import { text } from '../texts.js';
import { el } from './dom.js';
import { arr, cut, obj, str } from './safe.js';
import { NETWORKS, https_link, social_link, upload_image } from './site-links.js';

function custom_link(item) {
  const name = cut(str(item.name).trim(), 40);
  const href = https_link(item.url);
  const icon = upload_image(item.icon);
  if (!name || !href || !icon) return null;
  const link = el('a', { className: 'custom', href, title: name, label: name, attrs: { target: '_blank', rel: 'noopener noreferrer' } });
  const image = el('img', { attrs: { alt: '' } });
  image.referrerPolicy = 'no-referrer';
  image.loading = 'lazy';
  image.addEventListener('error', () => link.replaceChildren(Array.from(name)[0].toUpperCase()));
  image.src = icon;
  link.append(image);
  return link;
}

function pager(label, step, on_step) {
  return el('button', { type: 'button', className: 'pager', text: step < 0 ? '‹' : '›', title: text(label), label: text(label), on: { click: () => on_step(step) } });
}

export function render_networks(ui, doc = document) {
  const row = doc.querySelector('.networks');
  const content = obj(ui.site.content);
  const networks = obj(obj(content.design).networks);
  const items = arr(networks.items).slice(0, 12);
  const hide = arr(networks.hide).map((id) => str(id).trim());

  const key = JSON.stringify([items, hide, ui.prefs.language, ui.prefs.compact]);
  if (row.dataset.key !== key) {
    row.dataset.key = key;
    ui.site.networkPage = 0;
    for (const added of row.querySelectorAll('.custom, .pager')) added.remove();
    row.append(...items.map((item) => custom_link(obj(item))).filter(Boolean));
  }

  const social = obj(content.social);
  const visible = [];
  for (const [id, network] of NETWORKS) {
    const link = doc.getElementById(id);
    link.title = network.title;
    link.setAttribute('aria-label', network.title);
    const href = social_link(id, social[id]);
    if (href) {
      link.setAttribute('href', href);
      link.removeAttribute('aria-disabled');
    } else {
      link.removeAttribute('href');
      link.setAttribute('aria-disabled', 'true');
    }
    if (hide.includes(id)) link.hidden = true;
    else visible.push(link);
  }
  visible.push(...row.querySelectorAll('a.custom'));

  const per = ui.prefs.compact ? 3 : 4;
  const pages = Math.ceil(visible.length / per);
  if (!(ui.site.networkPage < pages)) ui.site.networkPage = 0;
  row.classList.toggle('paged', pages > 1);
  row.classList.toggle('empty', visible.length === 0);
  if (pages > 1 && !row.querySelector('.pager')) {
    const turn = (step) => {
      ui.site.networkPage = (ui.site.networkPage + step + pages) % pages;
      render_networks(ui, doc);
    };
    row.prepend(pager('previousSocial', -1, turn));
    row.append(pager('nextSocial', 1, turn));
  }
  visible.forEach((link, index) => {
    link.hidden = Math.floor(index / per) !== ui.site.networkPage;
  });
}
