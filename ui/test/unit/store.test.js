import { beforeEach, describe, expect, it } from 'vitest';
import { load_preferences, read_appearance, write_appearance, write_value } from '../../src/store.js';

const WEEK = 7 * 86400000;

function memory_storage() {
  const values = new Map();
  return {
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
    clear: () => values.clear(),
    raw: values,
  };
}

let storage;
beforeEach(() => {
  storage = memory_storage();
  globalThis.localStorage = storage;
});

const stored = (entries) => {
  for (const [key, value] of Object.entries(entries)) storage.setItem(`kestrova.desktop.${key}`, value);
};

describe('preferences', () => {
  it('defaults with nothing stored', () => {
    expect(load_preferences(false)).toEqual({
      language: 0,
      compact: false,
      color: 'gold',
      still: false,
      clientRoot: '',
      closeTray: true,
      playTray: true,
      rate: 0,
      workers: 0,
      fps: 30,
      adaptive: true,
    });
    expect(load_preferences(true).still).toBe(true);
  });

  it.each([
    ['lang', '1', 'language', 1],
    ['lang', '1.0', 'language', 1],
    ['lang', '2', 'language', 2],
    ['lang', '3', 'language', 0],
    ['lang', 'en', 'language', 0],
    ['compact', '1', 'compact', true],
    ['compact', 'true', 'compact', false],
    ['progressColor', 'red', 'color', 'red'],
    ['progressColor', 'blue', 'color', 'gold'],
    ['still', '0', 'still', false],
    ['closeTray', '0', 'closeTray', false],
    ['playTray', 'yes', 'playTray', false],
    ['rate', '20', 'rate', 20],
    ['rate', 'fast', 'rate', 0],
    ['rate', '-5', 'rate', 0],
    ['rate', '1e12', 'rate', 0],
    ['workers', '6', 'workers', 6],
    ['workers', '5', 'workers', 0],
    ['clientRoot', 'D:\\Games\\L2', 'clientRoot', 'D:\\Games\\L2'],
  ])('%s stored as %j reads %s = %j', (key, value, field, expected) => {
    stored({ [key]: value });
    expect(load_preferences(true)[field]).toEqual(expected);
  });

  it.each([
    ['15', 15, false],
    ['30', 30, false],
    ['60', 60, false],
    ['0', 30, true],
    ['45', 30, true],
  ])('fps %s', (value, fps, adaptive) => {
    stored({ fps: value });
    expect(load_preferences()).toMatchObject({ fps, adaptive });
  });

  it('reads defaults and ignores writes when storage refuses access', () => {
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('denied');
      },
    });
    write_value('lang', 1);
    expect(load_preferences(false).language).toBe(0);
    delete globalThis.localStorage;
  });
});

describe('appearance cache', () => {
  const now = 1_800_000_000_000;
  it.each([
    ['fresh', JSON.stringify({ at: now - 1000, value: { races: ['MElf'] } }), { races: ['MElf'] }],
    ['just under a week', JSON.stringify({ at: now - WEEK + 1, value: 1 }), 1],
    ['a week old', JSON.stringify({ at: now - WEEK, value: 1 }), null],
    ['from the future', JSON.stringify({ at: now + 5, value: 1 }), null],
    ['without time', JSON.stringify({ value: 1 }), null],
    ['time as text', JSON.stringify({ at: String(now), value: 1 }), null],
    ['not JSON', '{at:', null],
    ['JSON null', 'null', null],
  ])('%s', (label, raw, expected) => {
    stored({ appearance070: raw });
    expect(read_appearance(now)).toEqual(expected);
  });

  it('round-trips what it writes', () => {
    write_appearance({ hats: ['0'] }, now);
    expect(read_appearance(now + 10)).toEqual({ hats: ['0'] });
  });
});
