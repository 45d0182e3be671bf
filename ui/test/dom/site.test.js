import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { start_faked, tick } from '../support/clock.js';
import { COVER_A, SITE, UPLOAD_A, UPLOAD_B, news, site } from '../support/site-fixtures.js';

const HOME = `${SITE}/en`;
const $$ = (selector) => [...document.querySelectorAll(selector)];

async function show(content, options = {}) {
  localStorage.setItem('kestrova.desktop.lang', '1');
  const page = start_page({ ...options, state: { site: content, ...options.state } });
  await page.done;
  return page;
}

const menu = () => $$('#mainMenu a').map((link) => [link.dataset.kind, link.textContent, link.getAttribute('href')]);
const cards = () => ['#story', '#brief1', '#brief2'].map((id) => $(id).title);
const network_row = () => $$('.networks > *').filter((link) => !link.hidden).map((link) => link.id || link.title || link.textContent);

describe('site content as text', () => {
  it('sets every text of the site as text and refuses foreign pictures', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    await show(
      site({
        server: { name: `${markup}Kestrova`, state: 'maintenance', message: `<b>back</b> soon` },
        design: { headline: `<i>Siege</i>`, banner: 'https://evil.example/uploads/launcher/3f2a8d1e-6b7c-4e1a-9c3b-5f2a8d1e6b70.webp', scene: `https://evil.example${UPLOAD_A}` },
        news: [
          { title: `<script>alert(1)</script>`, path: '/en/news/one', date: '2026-11-28', cover: `https://evil.example${COVER_A}`, excerpt: `${markup}text` },
          { title: 'Second', path: '/en/news/two', date: 'soon', cover: COVER_A, excerpt: '' },
        ],
      }),
    );
    expect($('#serverName').textContent).toBe(`${markup}Kestrova`);
    expect($('#maintenance').textContent).toBe('<b>back</b> soon');
    expect(cards()).toEqual(['<i>Siege</i>', '<script>alert(1)</script>', 'Second']);
    expect($('#app').querySelectorAll('script, b, img:not(.logo):not(#static)')).toHaveLength(0);
    expect($('#app').dataset.scene).toBe('');
    expect($('#app').style.getPropertyValue('--scene')).toBe('');
    expect([$('#story').dataset.image, $('#brief1').dataset.image, $('#brief2').dataset.image]).toEqual(['', '', SITE + COVER_A]);
    expect([$('#brief1 small').textContent, $('#brief2 small').textContent]).toEqual(['28.11.2026', 'News']);
    $('#brief1').click();
    expect($('#panelTitle').textContent).toBe('<script>alert(1)</script>');
    expect($('#body .excerpt').textContent).toBe(`${markup}text`);
    expect($('#body').querySelectorAll('img, script')).toHaveLength(0);
  });

  it('accepts a scene from the site upload folder', async () => {
    await show(site({ design: { scene: UPLOAD_B } }));
    expect($('#app').dataset.scene).toBe(SITE + UPLOAD_B);
  });
});

describe('fallback without content', () => {
  it('shows fixed content only, in the stored season', async () => {
    localStorage.setItem('kestrova.desktop.lastSeason', 'winter');
    await show(null);
    expect($('.server').dataset.status).toBe('unknown');
    expect([$('#serverName').textContent, $('#serverState').textContent]).toEqual(['Server', 'No data']);
    expect($('#maintenance').hidden).toBe(true);
    expect($('#news h2').textContent).toBe('On the website');
    expect(cards()).toEqual(['About the server', 'Rankings', 'Forum']);
    expect(menu().map(([kind]) => kind)).toEqual(['account', 'home', 'register', 'support']);
    expect(['#discord', '#telegram'].map((id) => [$(id).getAttribute('aria-disabled'), $(id).hasAttribute('href')])).toEqual([['true', false], ['true', false]]);
    expect(document.body.dataset.season).toBe('winter');
  });

  it('a rejected news path leaves the fixed cards, the first linking to the about page', async () => {
    const { fake } = await show(site({ design: { headline: '' }, news: [{ title: 'Escaped slash', path: '/uk/news/a%2Fb' }] }));
    expect($('#news h2').textContent).toBe('On the website');
    expect(cards()).toEqual(['About the server', 'Rankings', 'Forum']);
    $('#story').click();
    expect(fake.calls.at(-1)).toEqual(expect.objectContaining({ name: 'open_link', args: { href: `${HOME}/about` } }));
  });
});

describe('server line and notice', () => {
  it.each([
    [{ state: 'online', players: 1204 }, 'online', 'Online · 1204'],
    [{ state: 'online', players: -1 }, 'online', 'Online'],
    [{ state: 'online', players: 2.5 }, 'online', 'Online'],
    [{ state: 'online', players: '12' }, 'online', 'Online'],
    [{ state: 'offline', players: 12 }, 'offline', 'Offline'],
    [{ state: ' maintenance ' }, 'maintenance', 'Maintenance'],
    [{ state: 'unknown' }, 'unknown', 'No data'],
    [{ state: 'exploded' }, 'unknown', 'No data'],
  ])('server %j', async (server, status, line) => {
    await show(site({ server: { name: '  Kestrova  ', ...server } }));
    expect([$('.server').dataset.status, $('#serverName').textContent, $('#serverState').textContent]).toEqual([status, 'Kestrova', line]);
  });

  it('shows the announcement cut to 320 characters, and opens it', async () => {
    const notice = '😀'.repeat(330);
    await show(site({ design: { notice } }));
    const shown = Array.from(notice).slice(0, 320).join('');
    expect([$('#maintenance').hidden, $('#maintenance').textContent, $('#maintenance').title]).toEqual([false, shown, `Important · ${shown}`]);
    $('#maintenance').click();
    expect([$('#panelTitle').textContent, $('#body p').textContent]).toEqual(['Important', shown]);
  });

  it('in maintenance without a message shows the maintenance text', async () => {
    await show(site({ server: { state: 'maintenance' }, design: { notice: 'ignored' } }));
    expect([$('#maintenance').textContent, $('#maintenance').title]).toEqual(['Maintenance', 'Maintenance · Maintenance']);
  });

  it('hides the sections the design names', async () => {
    await show(site({ design: { hidden: ['social', 'status', 'news', 'menu', 42] } }));
    expect(['.networks', '.server', '#news', '#mainMenu', '#openMenu'].map((selector) => $(selector).hidden)).toEqual([true, true, true, true, true]);
  });
});

describe('menu', () => {
  const every = ['account', 'home', 'register', 'news', 'statistics', 'about', 'support', 'forum'];

  it('a menu of every kind, one custom https link and unsafe ones shows nine links', async () => {
    const entries = [
      ...every.map((kind) => ({ kind })),
      { kind: 'custom', label: '<b>Shop</b> of the server, open every day until late', url: 'https://shop.example.org/' },
      { kind: 'custom', label: 'Disk', url: 'file:///C:/Windows' },
      { kind: 'custom', label: 'Script', url: 'javascript:alert(1)' },
      { kind: 'constructor', label: 'Proto' },
    ];
    await show(site({ design: { menu: entries, supportUrl: 'javascript:alert(1)' } }));
    expect(menu()).toEqual([
      ['account', 'My account', `${HOME}/account`],
      ['home', 'Website', HOME],
      ['register', 'Register', `${HOME}/register`],
      ['news', 'News', `${HOME}/news`],
      ['statistics', 'Rankings', `${HOME}/statistics`],
      ['about', 'About the server', `${HOME}/about`],
      ['support', 'Support', `${SITE}/modules/support-tickets`],
      ['forum', 'Forum', `${SITE}/forum`],
      ['custom', '<b>Shop</b> of the server, open every da', 'https://shop.example.org/'],
    ]);
    expect($('#mainMenu').className).toBe('dense');
    expect($$('#mainMenu a').every((link) => link.target === '_blank' && link.rel === 'noopener noreferrer' && link.querySelector('svg.icon'))).toBe(true);
  });

  it.each([
    [{ left1: 'news', left2: 'news', left3: 'bogus' }, ['news', 'support'], 'short'],
    [{ menu: [], left1: 'forum' }, ['forum', 'home', 'register', 'support'], ''],
    [{ menu: [{ kind: 'custom', url: 'file:///x', label: 'x' }] }, ['account', 'home', 'register', 'support'], ''],
    [{ menu: every.slice(0, 5).map((kind) => ({ kind })) }, every.slice(0, 5), 'five'],
    [{ menu: Array.from({ length: 14 }, () => ({ kind: 'home' })) }, Array(12).fill('home'), 'dense'],
  ])('design %j gives %j', async (design, kinds, layout) => {
    await show(site({ design }));
    expect(menu().map(([kind]) => kind)).toEqual(kinds);
    expect($('#mainMenu').className).toBe(layout);
  });

  it('a support link of the design replaces the support module', async () => {
    await show(site({ design: { menu: [{ kind: 'support' }], supportUrl: ' https://help.example.org/tickets ' } }));
    expect(menu()).toEqual([['support', 'Support', 'https://help.example.org/tickets']]);
  });

  it('the compact drop-down closes on a click inside, a press outside and Escape', async () => {
    await show(site());
    const open = () => $('#mainMenu').classList.contains('shown');
    for (const close of [() => $('#mainMenu a').click(), () => $('.brand').dispatchEvent(new Event('pointerdown', { bubbles: true })), () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))]) {
      $('#openMenu').click();
      expect([open(), $('#openMenu').getAttribute('aria-expanded')]).toEqual([true, 'true']);
      close();
      expect([open(), $('#openMenu').getAttribute('aria-expanded')]).toEqual([false, 'false']);
    }
  });
});

describe('networks', () => {
  const items = Array.from({ length: 8 }, (_, i) => ({ name: `Net ${i}`, url: `https://net${i}.example.org/kestrova`, icon: UPLOAD_B }));

  it('eight custom links with Discord hidden page as 4, 4 and 1, wrapping', async () => {
    const unsafe = { name: 'Script', url: 'javascript:alert(1)', icon: UPLOAD_B };
    await show(site({ design: { networks: { items: [...items, unsafe, { name: 'No icon', url: 'https://x.example.org/' }], hide: ['discord'] } } }));
    const row = $('.networks');
    expect(row.classList.contains('paged')).toBe(true);
    expect($$('.networks .pager').map((arrow) => [arrow.textContent, arrow.getAttribute('aria-label')])).toEqual([['‹', 'Previous social links'], ['›', 'More social links']]);
    expect(network_row()).toEqual(['Previous social links', 'telegram', 'Net 0', 'Net 1', 'Net 2', 'More social links']);
    const next = $$('.networks .pager')[1];
    next.click();
    expect(network_row()).toEqual(['Previous social links', 'Net 3', 'Net 4', 'Net 5', 'Net 6', 'More social links']);
    next.click();
    expect(network_row()).toEqual(['Previous social links', 'Net 7', 'More social links']);
    next.click();
    expect(network_row()[1]).toBe('telegram');
    expect($('a.custom').getAttribute('href')).toBe('https://net0.example.org/kestrova');
    expect($('a.custom img').referrerPolicy).toBe('no-referrer');
  });

  it('compact mode shows three a page; an empty row is marked empty', async () => {
    localStorage.setItem('kestrova.desktop.compact', '1');
    await show(site({ design: { networks: { items: items.slice(0, 4) } } }));
    expect(network_row()).toEqual(['Previous social links', 'discord', 'telegram', 'Net 0', 'More social links']);
  });

  it('hides the row when every link is hidden', async () => {
    await show(site({ design: { networks: { hide: ['discord', 'telegram'] } } }));
    expect($('.networks').className).toBe('networks empty');
  });

  it.each([
    [{ discord: 'https://discord.gg/kestrova', telegram: 't.me/kestrova' }, ['https://discord.gg/kestrova', 'https://t.me/kestrova']],
    [{ discord: 'https://discord.gg.evil.example/x', telegram: 'https://t.me/' }, [null, null]],
    [{ discord: ['https://discord.gg/x'] }, [null, null]],
  ])('social %j', async (social, hrefs) => {
    await show(site({ social }));
    expect(['#discord', '#telegram'].map((id) => $(id).getAttribute('href'))).toEqual(hrefs);
    expect(['#discord', '#telegram'].map((id) => $(id).getAttribute('aria-disabled'))).toEqual(hrefs.map((href) => (href ? null : 'true')));
    expect([$('#discord').title, $('#telegram').title]).toEqual(['Discord', 'Telegram']);
  });
});

describe('news rail', () => {
  it('a featured card leads to its destination, the support module without a support address', async () => {
    const { fake } = await show(site({ design: { headline: 'Tickets', destination: 'support' } }));
    expect([$('#tag').textContent, $('#headline').textContent]).toEqual(['Spotlight', 'Tickets']);
    $('#story').click();
    expect(fake.calls.at(-1).args).toEqual({ href: `${SITE}/modules/support-tickets` });
  });

  it('steps through the cards, wrapping, and starts over when the first card changes', async () => {
    await show(site({ news: news(4) }));
    expect(cards()[0]).toBe('Grand opening: the Kestrova season starts');
    expect($$('#dots button')).toHaveLength(5);
    $('#prev').click();
    expect(cards()).toEqual(['Patch notes 1.14', 'Grand opening: the Kestrova season starts', 'Siege of Giran: castle walls open on Saturday']);
    expect(['#story', '#brief1', '#brief2'].map((id) => $(id).dataset.n)).toEqual(['1', '0', '1']);
    expect($$('#dots button').map((dot) => dot.getAttribute('aria-pressed'))).toEqual(['false', 'false', 'false', 'false', 'true']);
    $$('#dots button')[2].click();
    expect(cards()[0]).toBe('Olympiad season 14 results');
    await window.kdTray('refresh');
    expect(cards()[0]).toBe('Olympiad season 14 results');
  });

  it('a news card opens a preview with a link to its page', async () => {
    const { fake } = await show(site());
    $('#brief1').click();
    expect([$('#panelTitle').textContent, $('#body .hint').textContent]).toEqual(['Siege of Giran: castle walls open on Saturday', '28.11.2026']);
    const link = $('#body a');
    expect([link.textContent, link.getAttribute('href')]).toEqual(['View on website ↗', `${SITE}/en/news/siege-of-giran`]);
    link.click();
    expect(fake.calls.at(-1)).toEqual(expect.objectContaining({ name: 'open_link', args: { href: `${SITE}/en/news/siege-of-giran` } }));
  });
});

describe('seasons', () => {
  it.each([
    ['winter', 44, { flake: 11, speck: 33 }],
    ['halloween', 24, { bat: 5, speck: 19 }],
    ['valentine', 27, { speck: 27 }],
    ['classic', 0, {}],
    ['spring', 0, {}],
  ])('%s', async (theme, count, kinds) => {
    await show(site({ design: { theme } }));
    const season = count ? theme : 'classic';
    expect([document.body.dataset.season, $('#app').dataset.season, localStorage.getItem('kestrova.desktop.lastSeason')]).toEqual([season, season, season]);
    const particles = $$('#weather > i');
    expect(particles).toHaveLength(count);
    const found = {};
    for (const particle of particles) found[particle.className] = (found[particle.className] ?? 0) + 1;
    expect(found).toEqual(kinds);
    expect($('.brand .logo').getAttribute('src')).toBe(count ? `/logo-${theme}.webp` : '/logo.png');
    if (count) expect([particles[3].style.getPropertyValue('left'), particles[3].style.getPropertyValue('--travel'), particles[3].style.getPropertyValue('--speed')]).toEqual(['88%', '-48px', '17s']);
  });

  it('stores the appearance rules with their time', async () => {
    await show(site({ appearance: { races: ['MElf'] } }));
    const stored = JSON.parse(localStorage.getItem('kestrova.desktop.appearance070'));
    expect(stored.value).toEqual({ races: ['MElf'] });
    expect(Math.abs(stored.at - Date.now())).toBeLessThan(5000);
  });
});

describe('refresh', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps maintenance content through failures until 90 s after its answer, then falls back', async () => {
    const { fake } = await start_faked({ state: { site: site({ server: { state: 'maintenance', message: 'Works' } }) } });
    fake.fail.website = 'network';
    const answered = fake.calls.find((call) => call.name === 'website').answeredAt;
    await tick(45000);
    expect(fake.count('website')).toBe(2);
    expect([$('#maintenance').hidden, $('#action').disabled]).toEqual([false, true]);
    await tick(answered + 89000 - performance.now());
    expect($('#maintenance').hidden).toBe(false);
    await tick(2000);
    expect([$('#maintenance').hidden, $('#action').disabled, $('#serverState').textContent]).toEqual([true, false, 'Немає даних']);
  });

  it('a newer answer outlives the timer set for the maintenance content', async () => {
    const { fake } = await start_faked({ state: { site: site({ server: { state: 'maintenance' } }) } });
    fake.fail.website = 'network';
    await tick(45000);
    delete fake.fail.website;
    fake.state.site = site();
    await window.kdTray('open');
    await tick(50000);
    expect($('#serverState').textContent).toBe('Онлайн · 1204');
  });

  it('drops other content at the first failure', async () => {
    const { fake } = await start_faked({ state: { site: site() } });
    fake.fail.website = 'network';
    await tick(45000);
    expect($('#serverState').textContent).toBe('Немає даних');
  });

  it('a language change while a request is pending starts a new one; the older answer is ignored', async () => {
    const { fake } = await show({ uk: site({ server: { name: 'UK' } }), en: site({ server: { name: 'EN' } }), ru: site({ server: { name: 'RU' } }) });
    fake.hold('website');
    const waking = window.kdTray('open');
    $('#lang').click();
    $$('#body button')[2].click();
    await until(() => fake.held.website?.length === 2);
    expect(fake.calls.filter((call) => call.name === 'website').slice(-2).map((call) => call.args.language)).toEqual(['en', 'ru']);
    fake.held.website.reverse();
    fake.release('website');
    await waking;
    await until(() => $('#serverName').textContent === 'RU');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect($('#serverName').textContent).toBe('RU');
  });
});
