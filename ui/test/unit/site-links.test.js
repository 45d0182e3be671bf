import { describe, expect, it } from 'vitest';
import { https_link, mod_image, news_cover, social_link, upload_image } from '../../src/ui/site-links.js';
import { SITE } from '../support/site-fixtures.js';
import { site_origin } from '../../tools/site-origin.js';

describe('https_link', () => {
  it.each([
    [' https://forum.example.org/t/1 ', 'https://forum.example.org/t/1'],
    ['https://EXAMPLE.org', 'https://example.org/'],
    ['https://example.org:443/x', 'https://example.org/x'],
    ['https://example.org:8443/x', ''],
    ['https://user@example.org/', ''],
    ['https://:secret@example.org/', ''],
    ['http://example.org/', ''],
    [`${site_origin()}/uk`, `${site_origin()}/uk`],
    [`${site_origin().replace('https:', 'http:')}/uk`, ''],
    ['javascript:alert(1)', ''],
    ['file:///C:/Windows', ''],
    ['//example.org/x', ''],
    ['/relative', ''],
    [42, ''],
    [null, ''],
  ])('%j gives %j', (value, expected) => {
    expect(https_link(value)).toBe(expected);
  });
});

describe('site pictures', () => {
  const uuid = '3f2a8d1e-6b7c-4e1a-9c3b-5f2a8d1e6b70';
  it.each([
    [upload_image, `/uploads/launcher/${uuid}.webp`, true],
    [upload_image, ` /uploads/launcher/${uuid}.png `, true],
    [upload_image, `/uploads/launcher/${uuid}.PNG`, false],
    [upload_image, `/uploads/launcher/${uuid.slice(1)}.png`, false],
    [upload_image, `/uploads/news/${uuid}.png`, false],
    [upload_image, `https://evil.example/uploads/launcher/${uuid}.png`, false],
    [news_cover, '/uploads/news/covers/2026/11/ab12-cd34.JPEG', true],
    [news_cover, '/uploads/news/covers/2026/1/ab12.png', false],
    [news_cover, '/uploads/news/covers/2026/11/ab12.gif', false],
    [mod_image, `/launcher/mods/images/${'a1'.repeat(32)}.png`, true],
    [mod_image, `/launcher/mods/images/${'a'.repeat(63)}.png`, false],
    [mod_image, '/uploads/news/covers/2026/11/ab12.webp', true],
    [mod_image, `/launcher/other/${'a'.repeat(64)}.png`, false],
  ])('%o %s: %s', (rule, path, accepted) => {
    expect(rule(path)).toBe(accepted ? SITE + path.trim() : '');
  });
});

describe('social_link', () => {
  it.each([
    ['discord', 'https://discord.gg/kestrova', 'https://discord.gg/kestrova'],
    ['discord', 'discord.com/invite/kestrova', 'https://discord.com/invite/kestrova'],
    ['discord', 'HTTPS://www.discordapp.com/invite/x', 'https://www.discordapp.com/invite/x'],
    ['telegram', 't.me/kestrova', 'https://t.me/kestrova'],
    ['telegram', 'https://telegram.dog/kestrova', 'https://telegram.dog/kestrova'],
    ['telegram', '', ''],
    ['telegram', 'https://t.me/', ''],
    ['telegram', 'https://t.me', ''],
    ['telegram', 'http://t.me/kestrova', ''],
    ['telegram', 't.me/kestrova now', ''],
    ['telegram', 'https://t.me:8443/kestrova', ''],
    ['telegram', 'https://t.me.evil.example/kestrova', ''],
    ['telegram', 'https://evil-t.me/kestrova', ''],
    ['telegram', 'https://t.me@evil.example/kestrova', ''],
    ['telegram', 'https://discord.gg/kestrova', ''],
    ['discord', 'javascript:alert(1)//discord.gg/x', ''],
    ['facebook', 'https://facebook.com/kestrova', ''],
    ['discord', { href: 'https://discord.gg/x' }, ''],
  ])('%s %j gives %j', (network, value, expected) => {
    expect(social_link(network, value)).toBe(expected);
  });
});

describe('the site origin setting', () => {
  it.each([
    [{}, 'https://www.kestrova.invalid'],
    [{ KD_SITE_BASE: 'https://site.example.org' }, 'https://site.example.org'],
    [{ KD_SITE_BASE: 'http://127.0.0.1:47480' }, 'http://127.0.0.1:47480'],
  ])('%j gives %s', (env, origin) => {
    expect(site_origin(env)).toBe(origin);
  });

  it.each(['http://site.example.org', 'https://site.example.org/', 'https://site.example.org/v1', 'ftp://127.0.0.1'])('refuses %s', (value) => {
    expect(() => site_origin({ KD_SITE_BASE: value })).toThrow(/KD_SITE_BASE/);
  });
});
