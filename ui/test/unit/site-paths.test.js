// The page and the backend judge the site's own paths by one rule: the table of news paths is run here
// against the page's rule and by the backend's tests against its own, and the paths of every site link
// the page forms from the site fixtures are listed there for the backend to accept.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { build_cards } from '../../src/ui/cards.js';
import { kind_address } from '../../src/ui/menu.js';
import { SITE_ORIGIN, news_address } from '../../src/ui/site-links.js';
import * as selftest from '../../src/selftest/fixtures.js';
import { news, site } from '../support/site-fixtures.js';

const TABLE = JSON.parse(readFileSync(new URL('../../../tests/site/site_paths.json', import.meta.url), 'utf8'));
const KINDS = ['account', 'home', 'register', 'news', 'statistics', 'about', 'support', 'forum'];

function own_path(href) {
  const url = new URL(href);
  return url.origin === new URL(SITE_ORIGIN).origin ? url.pathname : null;
}

// The site's own pages the page links to: every menu kind's address, the news cards and the fixed
// cards, in each interface language. (Addresses the content gives, such as a custom menu entry or the
// featured card's support address, are opened only when the backend listed them, not by their path.)
function formed_paths() {
  const contents = [
    site({ news: news(6) }),
    { ...site(), design: {} },
    selftest.full_site(),
    selftest.offline_site(),
    selftest.maintenance_site(),
    selftest.network_site(),
    { version: 1, locale: 'en', server: { state: 'online' }, news: selftest.news_items(6) },
  ];
  const paths = new Set();
  for (const language of [0, 1, 2]) {
    const ui = { prefs: { language }, site: { content: null } };
    for (const kind of KINDS) paths.add(own_path(kind_address(ui, kind, {})));
    for (const content of contents) {
      const { design = {}, ...rest } = content;
      ui.site.content = { ...rest, design: { ...design, headline: '' } };
      for (const card of build_cards(ui).cards) paths.add(own_path(card.href));
    }
  }
  paths.delete(null);
  return [...paths].sort();
}

describe('site paths', () => {
  for (const [path, accepted] of TABLE.news) {
    it(`news path ${path.slice(0, 60)} (${path.length} bytes): ${accepted ? 'accepted' : 'refused'}`, () => {
      expect(news_address(path)).toBe(accepted ? SITE_ORIGIN + path : '');
    });
  }

  it('lists every site page the page links to from the fixtures', () => {
    expect(formed_paths()).toEqual([...TABLE.formed].sort());
  });
});
