// Choosing the hero: which races and outfits the site allows, never the one shown last time.
import { RACE_ORDER } from './races.js';

const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : null);
const choose = (items, random) => items[Math.min(items.length - 1, Math.floor(random() * items.length))];
const MFIGHTER_ONLY = new Set(['Scout', 'Royal']);

export function allowed_races(appearance) {
  const races = list(appearance?.races), armor = list(appearance?.armor) ?? [];
  if (!races) return [];
  const wearable = armor.some((name) => !MFIGHTER_ONLY.has(name));
  return RACE_ORDER.filter((key) => races.includes(key) && (key === 'MFighter' || wearable));
}

export function pick_race(appearance, previous, random = Math.random) {
  const allowed = allowed_races(appearance);
  const base = allowed.length ? allowed : RACE_ORDER;
  const fresh = base.filter((key) => key !== previous);
  return choose(fresh.length ? fresh : base, random);
}

export function pick_outfits(model, appearance, previousLook) {
  const all = model.outfits.flat();
  const armor = list(appearance?.armor), hats = list(appearance?.hats);
  const allowed = armor && hats ? all.filter((o) => armor.includes(o.name) && hats.includes(String(o.hat))) : [];
  const base = allowed.length ? allowed : all;
  const fresh = base.filter((o) => o.name !== previousLook);
  return fresh.length ? fresh : base;
}

export const pick_outfit = (model, appearance, previousLook, random = Math.random) => choose(pick_outfits(model, appearance, previousLook), random);
