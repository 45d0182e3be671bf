import { describe, expect, it } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { MOD_IMAGE, SITE, mod } from '../support/site-fixtures.js';

const $$ = (selector) => [...document.querySelectorAll(selector)];

async function mods_page(catalog, options = {}) {
  localStorage.setItem('kestrova.desktop.lang', '1');
  const page = start_page({ ...options, state: { client: { root: 'D:\\L2', serial: 1, ...options.client }, mods: catalog, ...options.state } });
  await page.done;
  $('#settings').click();
  $('#pref-mods').click();
  await until(() => $('#refreshMods'));
  return page;
}

function article(index = 0) {
  const item = $$('.modItem')[index];
  return {
    image: item.querySelector('img')?.getAttribute('src') ?? null,
    lines: [...item.children].filter((child) => child.tagName !== 'IMG' && child.tagName !== 'DIV').map((child) => child.textContent),
    buttons: [...item.querySelectorAll('button')].map((button) => `${button.textContent}${button.disabled ? ' (off)' : ''}`),
  };
}

describe('mods page', () => {
  it.each([
    ['not installed', {}, ['Install']],
    ['installed 3, catalog 10', { installed: 3, version: 10 }, ['Update', 'Disable']],
    ['installed at the catalog version', { installed: 3, version: 3 }, ['Disable']],
    ['incompatible, not installed', { compatible: false }, []],
    ['incompatible, installed', { compatible: false, installed: 2 }, ['Disable']],
  ])('%s offers %j', async (_, fields, buttons) => {
    await mods_page({ online: true, sequence: 214, packages: [mod(fields)] });
    expect(article().buttons).toEqual(buttons);
    expect(article().lines.includes('Mod not compatible with this game release.')).toBe(fields.compatible === false && !fields.installed);
  });

  it('shows the package as text with its requirements and conflicts', async () => {
    await mods_page({
      online: true,
      sequence: 214,
      packages: [mod({ title: '<b>HD</b>', description: '<img src=x>', requires: ['base-pack', 7, ''], conflicts: ['classic-ui', 'old-ui'], version: 12, bytes: 1536 })],
    });
    expect($$('#prefForm > p').map((line) => line.textContent)).toEqual(['Game release №214', 'Saved for this game folder. Files will be checked after a change.']);
    expect(article()).toEqual({
      image: SITE + MOD_IMAGE,
      lines: ['<b>HD</b>', 'v12 · 1.5 KB', '<img src=x>', 'Requires · base-pack', 'Conflicts · classic-ui, old-ui'],
      buttons: ['Install'],
    });
    expect($('.modItem').querySelectorAll('b')).toHaveLength(0);
  });

  it.each([
    [`/launcher/mods/images/${'a'.repeat(63)}.png`],
    [`/uploads/other/${'a'.repeat(64)}.png`],
    [`https://evil.example${MOD_IMAGE}`],
  ])('shows no picture for %s', async (image) => {
    await mods_page({ online: true, sequence: 1, packages: [mod({ image })] });
    expect(article().image).toBeNull();
  });

  it.each([
    [{ online: false, sequence: 0, packages: [] }, ['Check your connection and retry'], false],
    [{ online: true, sequence: 9, packages: [] }, ['Game release №9'], true],
  ])('an empty catalog %j', async (catalog, lines, empty) => {
    await mods_page(catalog);
    expect($$('#prefForm > p').map((line) => line.textContent)).toEqual(lines);
    expect(Boolean($('.emptyMods'))).toBe(empty);
    expect($$('#prefForm button').map((button) => button.id)).toEqual(['refreshMods']);
  });

  it.each([
    ['badMod', 'Invalid mod package'],
    ['oops', 'Check folder and file permissions'],
  ])('a refused catalog (%s) shows its text and the refresh button', async (failure, line) => {
    const { fake } = await mods_page({}, { fail: { mod_catalog: failure } });
    expect($('#prefForm').textContent).toBe(`${line}Refresh list`);
    delete fake.fail.mod_catalog;
    fake.state.mods = { online: true, sequence: 3, packages: [mod()] };
    $('#refreshMods').click();
    await until(() => $('.modItem'));
    expect(fake.count('mod_catalog')).toBe(2);
  });

  it('a started switch closes the settings and reads the client state', async () => {
    const { fake } = await mods_page({ online: true, sequence: 1, packages: [mod({ installed: 3, version: 10 })] });
    $$('.modItem button')[0].click();
    await until(() => !$('#panel').open);
    expect(fake.calls.find((call) => call.name === 'switch_mod').args).toEqual({ root: 'D:\\L2', id: 'hd-towns', version: 10, enable: true });
    await until(() => $('#app').dataset.state === 'checking');
    expect(fake.calls.at(-1)).toEqual(expect.objectContaining({ name: 'client_flow', args: { action: 'read', root: '' } }));
  });

  it.each([
    [null, 'Close the game or wait for file operations to finish.'],
    ['modConflict', 'Check mod dependencies and conflicts.'],
  ])('a switch that does not start (%s) says why under the package and stays usable', async (failure, line) => {
    const { fake } = await mods_page({ online: true, sequence: 1, packages: [mod({ installed: 1 })] }, { fail: failure ? { switch_mod: failure } : {} });
    fake.state.flow.switch = null;
    const disable = $$('.modItem button')[1];
    disable.click();
    await until(() => $('.modNote'));
    expect([$('.modNote').textContent, disable.disabled, $('#panel').open]).toEqual([line, false, true]);
    expect(fake.calls.find((call) => call.name === 'switch_mod').args.enable).toBe(false);
    disable.click();
    await until(() => fake.count('switch_mod') === 2 && !disable.disabled);
    expect($$('.modNote')).toHaveLength(1);
  });

  it.each([
    [{ busy: true, state: 'download' }],
    [{ gamePid: 3120, state: 'running' }],
  ])('buttons are disabled while %j', async (client) => {
    await mods_page({ online: true, sequence: 1, packages: [mod({ installed: 1, version: 2 })] }, { client });
    expect(article().buttons).toEqual(['Update (off)', 'Disable (off)']);
  });
});
