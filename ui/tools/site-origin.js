// The web site's origin, a setting of the build: the page links to it, loads its pictures and
// shows its content, and the launcher's content policy and link checks name the same origin, so
// both take it from KD_SITE_BASE (the build's own default otherwise). Plain http is accepted only
// for the local demo host on 127.0.0.1.
export const DEFAULT_SITE_ORIGIN = 'https://www.kestrova.invalid';

export function site_origin(env = process.env) {
  const value = env.KD_SITE_BASE || DEFAULT_SITE_ORIGIN;
  const url = new URL(value);
  const secure = url.protocol === 'https:' || (url.protocol === 'http:' && url.hostname === '127.0.0.1');
  if (!secure || url.origin !== value) throw new Error(`KD_SITE_BASE must be an https origin without a path: ${value}`);
  return value;
}
