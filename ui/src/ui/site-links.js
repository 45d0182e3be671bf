// Which addresses from the site content may become links or pictures. The site's own pages are
// formed from its origin; anything from the content passes one of the rules below or is left out.
import { LANGUAGES } from '../texts.js';
import { str } from './safe.js';

// Set at build time from the same setting the launcher's content policy and link checks use.
export const SITE_ORIGIN = __KD_SITE__;

export function language_home(language) {
  return `${SITE_ORIGIN}/${LANGUAGES[language] ?? LANGUAGES[0]}`;
}

function parse(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function plain_https(url) {
  return url !== null && url.protocol === 'https:' && url.port === '' && url.username === '' && url.password === '';
}

// The site's own origin as configured: https without a port in every release build, plain http on
// 127.0.0.1 for the local demo host.
const OWN_ORIGIN = parse(SITE_ORIGIN)?.origin;

function own_origin(url) {
  return url !== null && url.origin === OWN_ORIGIN && url.username === '' && url.password === '';
}

// An absolute https address without user name, password or port, or an address on the site's own
// origin, normalised; else empty.
export function https_link(value) {
  const url = parse(str(value).trim());
  return plain_https(url) || own_origin(url) ? url.href : '';
}

const UPLOAD = /^\/uploads\/launcher\/[a-f0-9-]{36}\.(jpg|png|webp)$/;

export function upload_image(value) {
  const path = str(value).trim();
  return UPLOAD.test(path) ? SITE_ORIGIN + path : '';
}

// The hosts a built-in network's link may point to (a leading "www." is ignored).
export const NETWORKS = new Map([
  ['discord', { title: 'Discord', hosts: ['discord.gg', 'discord.com', 'discordapp.com'] }],
  ['telegram', { title: 'Telegram', hosts: ['t.me', 'telegram.me', 'telegram.dog'] }],
]);

// The address of a built-in network's link, or empty when there is none or it fails a rule. A bare
// "t.me/name" is taken as https; a page of the service (not its front page) is required.
export function social_link(network, value) {
  const text = str(value).trim();
  const hosts = NETWORKS.get(network)?.hosts;
  if (!hosts || text === '' || /\s/u.test(text)) return '';
  const url = parse(/^https?:\/\//i.test(text) ? text : `https://${text}`);
  if (!plain_https(url)) return '';
  const host = url.hostname.startsWith('www.') ? url.hostname.slice(4) : url.hostname;
  return hosts.includes(host) && url.pathname !== '/' ? url.href : '';
}

// A news page of the site, by the backend's rule for the site's own pages: the language and "news" in
// lower case, a page name of 1 to 1024 bytes. Escapes are only those of bytes 0x80 and above (UTF-8),
// so an escaped "/", "%" or other ASCII character cannot reach a path the backend would refuse to open.
const NEWS_PATH = /^\/(?:(?:uk|en|ru)\/)?news\/(?=[^/]{1,1024}$)(?:[A-Za-z0-9_-]|%[89A-Fa-f][0-9A-Fa-f])+$/;
const NEWS_COVER = /^\/uploads\/news\/covers\/\d{4}\/\d{2}\/[a-f0-9-]+\.(?:jpe?g|png|webp)$/i;
const MOD_IMAGE = /^\/(?:launcher\/mods\/images\/[a-f0-9]{64}|uploads\/news\/covers\/\d{4}\/\d{2}\/[a-f0-9-]+)\.(png|jpe?g|webp)$/i;

export function news_address(path) {
  return NEWS_PATH.test(path) ? SITE_ORIGIN + path : '';
}

export function news_cover(path) {
  return NEWS_COVER.test(path) ? SITE_ORIGIN + path : '';
}

export function mod_image(path) {
  const text = str(path);
  return MOD_IMAGE.test(text) ? SITE_ORIGIN + text : '';
}
