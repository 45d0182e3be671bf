// The hero in the built page: drawn by WebGL on its dais with a shadow, moved to the software
// renderer when the context is lost, retried as the default figure when a model cannot be read,
// and replaced by the still picture when no model can be shown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PNG } from 'pngjs';
import { install_fake_backend } from '../support/fake-backend.js';
import { serve_dist } from '../support/server.js';
import { DIST, revealed, shot } from '../support/browser.js';
import { open_hero_browser } from '../support/hero-page.js';
import { is_software_gl } from '../../src/hero/webgl.js';

let server, browser, session;
beforeAll(async () => {
  session = await open_hero_browser(() => serve_dist(DIST));
  ({ server, browser } = session);
});
afterAll(async () => {
  await session?.close();
});

// Pixels of the hero box that change when the hero's canvas is hidden: what the figure covers on
// screen, whichever renderer drew it.
async function figure_pixels(page) {
  const clip = await page.evaluate(() => {
    const box = document.getElementById('knight').getBoundingClientRect();
    return { x: box.x, y: box.y, width: box.width, height: box.height };
  });
  const grab = async () => PNG.sync.read(await page.screenshot({ clip })).data;
  const shown = await grab();
  await page.evaluate(() => document.getElementById('knight').style.setProperty('visibility', 'hidden'));
  const hidden = await grab();
  await page.evaluate(() => document.getElementById('knight').style.removeProperty('visibility'));
  let n = 0;
  for (let i = 0; i < shown.length; i += 4) if (Math.abs(shown[i] - hidden[i]) + Math.abs(shown[i + 1] - hidden[i + 1]) > 30) n++;
  return n;
}

// A page whose stored appearance rules allow only the given race in a robe without hat.
async function open({ race = 'FElf', init = '' } = {}) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1240, height: 748 });
  const rules = JSON.stringify({ at: Date.now(), value: { races: [race], armor: ['Robe'], hats: ['0'] } });
  await page.addInitScript(([value]) => localStorage.setItem('kestrova.desktop.appearance070', value), [rules]);
  await page.addInitScript({ content: `(${install_fake_backend})(window, {});${init}` });
  return page;
}

const hero = (page) => page.evaluate(() => {
  const knight = document.getElementById('knight');
  const alpha = (canvas, x, y) => {
    const probe = document.createElement('canvas');
    probe.width = canvas.width;
    probe.height = canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    return ctx.getImageData(x, y, 1, 1).data[3];
  };
  const canvas = knight.querySelector('canvas');
  return {
    engine: knight.dataset.engine ?? null,
    canvas: canvas ? [canvas.width, canvas.height] : null,
    still: !document.getElementById('static').hidden,
    interact: !document.getElementById('interact').hidden,
    turntable: !document.getElementById('turntable').hidden,
    race: localStorage.getItem('kestrova.desktop.previousRace'),
    armor: localStorage.getItem('kestrova.desktop.previousArmor'),
    dais: alpha(document.getElementById('dais'), 448, 60),
    shadow: alpha(document.getElementById('knightShadow'), 448, 62),
    figure: canvas ? alpha(canvas, canvas.width / 2, Math.round(canvas.height * 0.6)) : 0,
  };
});

describe('the hero view', () => {
  it('draws the allowed race with WebGL on its dais with a shadow', async () => {
    const page = await open({ race: 'MDarkElf' });
    await page.goto(server.url);
    await revealed(page);
    await page.waitForTimeout(300);
    const state = await hero(page);
    // on GL drawn by the processor (the headless browser's SwiftShader) the adaptive rate starts at
    // the economy rate, with its smaller buffer
    const gl = await page.evaluate(() => {
      const context = document.createElement('canvas').getContext('webgl');
      const info = context.getExtension('WEBGL_debug_renderer_info');
      return { name: info ? context.getParameter(info.UNMASKED_RENDERER_WEBGL) : '', economy: document.body.classList.contains('economy') };
    });
    const software = is_software_gl(gl.name);
    expect(gl.economy).toBe(software);
    expect(state).toMatchObject({ engine: 'WebGL', canvas: software ? [720, 624] : [1080, 936], still: false, interact: true, turntable: true, race: 'MDarkElf', armor: 'Robe' });
    expect(state.dais).toBe(255);
    expect(state.shadow).toBeGreaterThan(0);
    expect(await figure_pixels(page)).toBeGreaterThan(20000);
    await page.screenshot({ path: shot('hero-webgl') });
    await page.close();
  });

  it('turns to the software renderer for good when the context is lost', async () => {
    const page = await open({ race: 'MOrc' });
    await page.goto(server.url);
    await revealed(page);
    await page.evaluate(() => document.querySelector('#knight canvas').getContext('webgl2').getExtension('WEBGL_lose_context').loseContext());
    await page.waitForFunction(() => document.getElementById('knight').dataset.engine === 'Canvas2D');
    await page.waitForTimeout(300);
    const state = await hero(page);
    expect(state).toMatchObject({ engine: 'Canvas2D', canvas: [720, 624], still: false, figure: 255 });
    await page.screenshot({ path: shot('hero-context-lost') });
    await page.close();
  });

  it.each([
    ['a missing model', (route) => route.fulfill({ status: 404, body: '' })],
    ['the page in place of a model', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>Kestrova Drulk</title>' })],
  ])('shows the default figure after %s', async (_, answer) => {
    const page = await open({ race: 'FDwarf' });
    await page.route('**/FDwarf.glb', answer);
    await page.goto(server.url);
    await revealed(page);
    expect(await hero(page)).toMatchObject({ engine: 'WebGL', still: false, race: 'MFighter' });
    await page.close();
  });

  it('shows the still picture when no model can be shown', async () => {
    const page = await open();
    await page.route('**/*.glb', (route) => route.fulfill({ status: 404, body: '' }));
    await page.goto(server.url);
    await revealed(page);
    const state = await hero(page);
    expect(state).toMatchObject({ still: true, interact: false, turntable: false, canvas: null });
    expect(await page.evaluate(() => document.getElementById('static').naturalWidth)).toBe(720);
    await page.screenshot({ path: shot('hero-still') });
    await page.close();
  });

  it('uses the software renderer when asked to', async () => {
    const page = await open({ race: 'FFighter', init: 'window.__KD_SOFTWARE__=true;' });
    await page.goto(server.url);
    await revealed(page);
    await page.waitForTimeout(300);
    expect(await hero(page)).toMatchObject({ engine: 'Canvas2D', canvas: [720, 624], figure: 255, race: 'FFighter' });
    await page.screenshot({ path: shot('hero-software') });
    await page.close();
  });
});
