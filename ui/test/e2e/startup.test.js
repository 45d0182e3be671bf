import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { open_browser, revealed, shot } from '../support/browser.js';

let browser;
beforeAll(async () => {
  browser = await open_browser();
});
afterAll(async () => {
  await browser?.close();
  expect(browser.errors).toEqual([]);
});

const site = (theme, extra = {}) => ({ design: { theme }, server: { name: 'Kestrova', players: 1204, state: 'online' }, ...extra });

describe('launch screen', () => {
  it('shows its steps and then fades into the main screen', async () => {
    const page = await browser.page({ fake: { hold: ['download_rate'] } });
    await page.goto(browser.server.url);
    await page.waitForFunction(() => document.getElementById('launchStep').textContent === 'Завантаження оформлення');
    const step = await page.evaluate(() => getComputedStyle(document.querySelector('.launchTrack i')).width);
    expect(parseFloat(step)).toBeGreaterThan(0);
    await page.waitForTimeout(300);
    await page.screenshot({ path: shot('launch-screen') });
    expect(await page.evaluate(() => document.getElementById('app').inert)).toBe(true);
    await page.evaluate(() => window.__KD_FAKE__.release('download_rate'));
    await revealed(page);
    await page.close();
  });

  // How soon is measured by bench/ui/reveal.mjs; here only that nothing holds the reveal back.
  it('reveals when the site answers at once', async () => {
    const page = await browser.page({ fake: { state: { site: site('classic') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    const calls = await page.evaluate(() => window.__KD_FAKE__.calls.map((call) => call.name));
    expect(calls).toContain('launcher_ready');
    await page.close();
  });
});

describe('the fonts', () => {
  it('are fetched once each, from the page itself before its script runs', async () => {
    const page = await browser.page({ fake: { state: { site: site('classic') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    const fonts = await page.evaluate(() => {
      const loaded = performance.getEntriesByType('navigation')[0].domContentLoadedEventStart;
      const entries = performance.getEntriesByType('resource').filter((entry) => /\.(ttf|woff2)$/.test(entry.name));
      return { names: entries.map((entry) => new URL(entry.name).pathname).sort(), early: entries.every((entry) => entry.startTime < loaded) };
    });
    expect(fonts.names).toEqual(['/medium.ttf', '/regular.ttf', '/serif-cyrillic.woff2', '/serif.ttf']);
    expect(fonts.early).toBe(true);
    await page.close();
  });
});

describe("the hero's code and still picture", () => {
  it('are fetched once the page has loaded, or not at all while the hero shows', async () => {
    const page = await browser.page({ fake: { state: { site: site('classic') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    const seen = await page.evaluate(() => {
      const code = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith('/assets/hero-3d.js'));
      return {
        still: performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/fallback.png')),
        fetched: code?.startTime ?? -1,
        loaded: performance.getEntriesByType('navigation')[0].loadEventStart,
        hero: Boolean(document.querySelector('#knight canvas')) && document.getElementById('static').hidden,
      };
    });
    expect(seen.loaded).toBeGreaterThan(0);
    expect(seen.fetched).toBeGreaterThanOrEqual(seen.loaded);
    expect(seen.hero).toBe(true);
    expect(seen.still).toBe(false);
    await page.close();
  });
});

describe('seasons', () => {
  const PARTICLES = { classic: 0, winter: 44, halloween: 24, valentine: 27 };
  for (const season of Object.keys(PARTICLES)) {
    for (const compact of [false, true]) {
      it(`${season} ${compact ? 'compact' : 'expanded'}`, async () => {
        const size = compact ? { width: 650, height: 890 } : { width: 1240, height: 748 };
        const page = await browser.page({ ...size, storage: compact ? { compact: '1', lang: '1' } : { lang: '1' }, fake: { state: { site: site(season) } } });
        await page.goto(browser.server.url);
        await revealed(page);
        await page.waitForFunction((s) => document.body.dataset.season === s, season);
        const look = await page.evaluate(() => ({
          particles: document.querySelectorAll('#weather > *').length,
          logo: document.querySelector('.brand .logo').getAttribute('src'),
          logoLoaded: document.querySelector('.brand .logo').naturalWidth > 0,
          crest: getComputedStyle(document.getElementById('festoon')).backgroundImage,
          scene: getComputedStyle(document.querySelector('.landscape')).backgroundImage,
        }));
        expect(look.particles).toBe(PARTICLES[season]);
        expect(look.logo).toBe(season === 'classic' ? '/logo.png' : `/logo-${season}.webp`);
        expect(look.logoLoaded).toBe(true);
        expect(look.scene).toContain(season === 'classic' ? '/citadel.png' : `/${season}.webp`);
        if (season !== 'classic') expect(look.crest).toContain(`/crest-${season}.svg`);
        await page.waitForTimeout(400);
        await page.screenshot({ path: shot(`season-${season}-${compact ? 'compact' : 'expanded'}`) });
        await page.close();
      });
    }
  }

  it('an unknown season shows the classic look', async () => {
    const page = await browser.page({ fake: { state: { site: site('spring') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    expect(await page.evaluate(() => [document.body.dataset.season, document.getElementById('app').dataset.season])).toEqual(['classic', 'classic']);
    await page.close();
  });
});

describe('motion hooks', () => {
  const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

  it('reduced motion stops every animation and the busy bar stands at 23 %', async () => {
    const connect = { client: { state: 'connect', busy: true, serial: 1 } };
    const page = await browser.page({ storage: { still: '1' }, fake: { state: { ...connect, site: site('winter') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    expect(await running(page)).toBe(0);
    const bar = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.divider'), '::before');
      return [style.width, style.transform];
    });
    expect(parseFloat(bar[0])).toBeCloseTo(1240 * 0.23, 0);
    expect(bar[1]).toBe('none');
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('weather')).display)).toBe('none');
    await page.close();
  });

  it('economy keeps every third mote and every other weather particle, moved by its clock; sleeping rests all', async () => {
    const page = await browser.page({ storage: { fps: '15', still: '0' }, fake: { state: { site: site('valentine') } } });
    await page.goto(browser.server.url);
    await revealed(page);
    const shown = await page.evaluate(() => {
      const visible = (list) => [...list].filter((e) => getComputedStyle(e).display !== 'none').length;
      return [visible(document.querySelectorAll('#dust i')), visible(document.querySelectorAll('#weather > *'))];
    });
    expect(shown).toEqual([38, 13]);
    // at the economy rate the style sheet holds the animations and the economy clock moves them
    const moves = () => page.evaluate(() => {
      const from = document.getAnimations().map((a) => a.currentTime);
      return new Promise((resolve) => {
        const look = () => (document.getAnimations().some((a, k) => a.currentTime !== from[k]) ? resolve(true) : setTimeout(look, 20));
        look();
      });
    });
    expect([await running(page), await moves()]).toEqual([0, true]);
    await page.evaluate(() => window.kdTray('hide'));
    expect(await page.evaluate(() => document.body.classList.contains('resting'))).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.art')).visibility)).toBe('hidden');
    await page.evaluate(() => window.kdTray('open'));
    expect(await moves()).toBe(true);
    await page.close();
  });
});
