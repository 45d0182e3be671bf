// Race and outfit choice under the site's appearance rules, with a seeded random source.
import { beforeAll, describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { allowed_races, pick_outfit, pick_outfits, pick_race } from '../../src/hero/pick.js';
import { RACE_ORDER } from '../../src/hero/races.js';
import { make_rng } from '../../tools/models/rng.mjs';
import { build_model } from '../../tools/models/model.mjs';
import { race } from '../../tools/models/races.mjs';
import { read_hero_model } from '../../src/hero/reader.js';

let fighter, orc;
beforeAll(() => {
  fighter = read_hero_model(THREE, build_model(race('MFighter')));
  orc = read_hero_model(THREE, build_model(race('MOrc')));
}, 60000);

describe('pick_race', () => {
  it.each([
    ['no appearance', undefined, RACE_ORDER],
    ['races with wearable armour', { races: ['MOrc', 'FElf', 'Nobody'], armor: ['Robe'] }, ['FElf', 'MOrc']],
    ['only fighter looks for an orc', { races: ['MOrc'], armor: ['Royal'] }, []],
    ['the fighter with its own looks', { races: ['MFighter', 'MOrc'], armor: ['Scout'] }, ['MFighter']],
    ['lists of the wrong type', { races: 'MOrc', armor: ['Robe'] }, []],
  ])('%s', (_, appearance, allowed) => {
    expect(allowed_races(appearance)).toEqual(allowed === RACE_ORDER ? [] : allowed);
  });

  it('draws uniformly from the allowed races, never the previous one', () => {
    const rng = make_rng(7);
    const seen = new Map();
    for (let i = 0; i < 4000; i++) {
      const key = pick_race(null, 'FDwarf', rng);
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
    expect(seen.has('FDwarf')).toBe(false);
    expect(seen.size).toBe(9);
    for (const n of seen.values()) expect(Math.abs(n - 4000 / 9)).toBeLessThan(90);
    expect(pick_race({ races: ['MOrc'], armor: ['Royal'] }, null, () => 0.999)).toBe('MOrc');
    expect(pick_race({ races: ['FElf'], armor: ['Robe'] }, 'FElf', rng)).toBe('FElf');
  });
});

describe('pick_outfits', () => {
  it('allows the listed looks and hats only', () => {
    const only = pick_outfits(fighter, { armor: ['Robe'], hats: ['8934'] }, 'Robe');
    expect(only.map((o) => [o.name, o.hat])).toEqual([['Robe', 8934]]);
    const bare = pick_outfits(orc, { armor: ['Heavy', 'Light'], hats: ['0'] }, 'Light');
    expect(bare.map((o) => [o.name, o.hat])).toEqual([['Heavy', 0]]);
  });

  it('falls back to every outfit but the previous look', () => {
    expect(pick_outfits(fighter, { armor: ['?'], hats: [] }, '')).toHaveLength(32);
    expect(pick_outfits(orc, null, '')).toHaveLength(24);
    const fresh = pick_outfits(orc, { armor: ['Robe'] }, 'Robe');
    expect(fresh).toHaveLength(20);
    expect(fresh.some((o) => o.name === 'Robe')).toBe(false);
  });

  it('wears a hat as often as the outfits with one: three starts in four, each hat alike', () => {
    const rng = make_rng(11);
    const hats = new Map();
    const draws = 6000;
    for (let i = 0; i < draws; i++) {
      const o = pick_outfit(fighter, null, 'Heavy', rng);
      expect(o.name).not.toBe('Heavy');
      hats.set(o.hat, (hats.get(o.hat) ?? 0) + 1);
    }
    expect([...hats.keys()].sort()).toEqual([0, 8933, 8934, 8935]);
    for (const n of hats.values()) expect(Math.abs(n / draws - 0.25)).toBeLessThan(0.02);
    const bare = pick_outfit(orc, { armor: ['Heavy'], hats: ['0'] }, '', rng);
    expect([bare.name, bare.hat]).toEqual(['Heavy', 0]);
  });
});
