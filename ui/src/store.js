// The interface's own settings in the page's local storage, each under "kestrova.desktop." + key.
// Storage can be missing or refuse access (a private profile, a full quota): a failed write is
// ignored and a failed read gives the default, so start-up never depends on it.
const PREFIX = 'kestrova.desktop.';
const WEEK_MS = 7 * 86400000;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function read_value(key) {
  try {
    return storage()?.getItem(PREFIX + key) ?? null;
  } catch {
    return null;
  }
}

export function write_value(key, value) {
  try {
    storage()?.setItem(PREFIX + key, String(value));
  } catch {
    // a full or unavailable store keeps the old value
  }
}

export function write_flag(key, on) {
  write_value(key, on ? '1' : '0');
}

function flag(key, fallback) {
  const value = read_value(key);
  return (value ?? (fallback ? '1' : '0')) === '1';
}

const COLORS = ['gold', 'green', 'red'];
const WORKERS = [0, 1, 2, 3, 4, 6, 8];
const FIXED_FPS = [15, 30, 60];
const UINT32_MAX = 4294967295;

function number(key) {
  const value = read_value(key);
  return value === null ? NaN : Number(value);
}

export function read_language() {
  const value = number('lang');
  return value === 1 || value === 2 ? value : 0;
}

// The limit goes to the backend as an unsigned 32-bit number, which it refuses otherwise; a stored
// value outside that range would make every start fail, so it reads as no limit.
export function read_rate() {
  const value = number('rate');
  return Number.isInteger(value) && value >= 0 && value <= UINT32_MAX ? value : 0;
}

export function read_workers() {
  const value = number('workers');
  return WORKERS.includes(value) ? value : 0;
}

export function read_frame_rate() {
  const value = number('fps');
  return FIXED_FPS.includes(value) ? { fps: value, adaptive: false } : { fps: 30, adaptive: true };
}

export function read_color() {
  const value = read_value('progressColor');
  return COLORS.includes(value) ? value : 'gold';
}

export function load_preferences(systemReducedMotion = false) {
  const rate = read_frame_rate();
  return {
    language: read_language(),
    compact: flag('compact', false),
    color: read_color(),
    still: flag('still', systemReducedMotion),
    clientRoot: read_value('clientRoot') ?? '',
    closeTray: flag('closeTray', true),
    playTray: flag('playTray', true),
    rate: read_rate(),
    workers: read_workers(),
    fps: rate.fps,
    adaptive: rate.adaptive,
  };
}

export function read_last_season() {
  return read_value('lastSeason') ?? 'classic';
}

// The cached appearance rules: used only while 0 <= now - at < 7 days; a value that is not JSON,
// or has no time, or a time in the future, counts as absent.
export function read_appearance(now = Date.now()) {
  const raw = read_value('appearance070');
  if (raw === null) return null;
  let cached;
  try {
    cached = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!cached || typeof cached !== 'object' || typeof cached.at !== 'number') return null;
  const age = now - cached.at;
  return age >= 0 && age < WEEK_MS && cached.value !== undefined ? cached.value : null;
}

export function write_appearance(value, now = Date.now()) {
  write_value('appearance070', JSON.stringify({ at: now, value }));
}
