import { describe, expect, it, afterEach } from 'vitest';
import { error_text, platform_name, set_text_language, text, text_keys } from '../../src/texts.js';
import { format_decimal, format_duration, format_size, format_speed } from '../../src/format.js';

afterEach(() => set_text_language(0));

describe('text table', () => {
  it('has 179 rows, each with three non-empty texts and no stray separator', () => {
    const keys = text_keys();
    expect(keys).toHaveLength(179);
    for (const key of keys) {
      const parts = [0, 1, 2].map((index) => text(key, index));
      expect(parts.every((part) => part.length > 0 && !part.includes('|')), key).toBe(true);
    }
  });

  it.each([
    ['ready', 1, 'Client data is up to date'],
    ['ready', 0, 'Дані клієнта актуальні'],
    ['ready', 2, 'Данные клиента актуальны'],
    ['protected', 1, 'Patch folder path-2 is protected. Choose the game folder'],
    ['gameDll623', 2, 'Windows 623 · Конфликт системной DLL'],
    ['trayHelp', 0, 'Двічі клацніть іконку K, щоб повернутися. Щоб закрити лаунчер, виберіть «Вийти» в меню іконки.'],
    ['reportFailed', 0, 'Виберіть нове ім’я файлу .txt і папку з правом запису.'],
    ['opening', 1, 'Getting ready to launch…'],
    ['rotateHero', 1, 'Drag to rotate • Click for a gesture'],
    ['green', 1, 'Emerald'],
  ])('%s in language %i', (key, index, expected) => {
    expect(text(key, index)).toBe(expected);
  });

  it.each([
    [undefined, 'Windows x64', ['Запускати разом із Windows', 'Start with Windows', 'Запускать вместе с Windows']],
    ['Linux x64', 'Linux x64', ['Запускати разом із Linux', 'Start with Linux', 'Запускать вместе с Linux']],
    ['Plan 9', 'Windows x64', ['Запускати разом із Windows', 'Start with Windows', 'Запускать вместе с Windows']],
  ])('names the platform %j of the build as %j', (given, name, boot) => {
    globalThis.__KD_PLATFORM__ = given;
    try {
      expect(platform_name()).toBe(name);
      expect([0, 1, 2].map((index) => text('bootTray', index))).toEqual(boot);
      expect(text('autoError', 1)).toBe(`Could not change ${name.split(' ')[0]} startup settings.`);
    } finally {
      delete globalThis.__KD_PLATFORM__;
    }
  });

  it('follows the current language', () => {
    set_text_language(2);
    expect(text('play')).toBe('Играть');
    set_text_language(7);
    expect(text('play')).toBe('Грати');
  });
});

describe('error_text', () => {
  it.each([
    ['modVersion', 'Mod not compatible with this game release.'],
    ['test', 'Check folder and file permissions'],
    ['Unknown window command', 'Check folder and file permissions'],
    ['constructor', 'Check folder and file permissions'],
    ['toString', 'Check folder and file permissions'],
    ['__proto__', 'Check folder and file permissions'],
    [null, 'Check folder and file permissions'],
    [42, 'Check folder and file permissions'],
  ])('%s', (value, expected) => {
    set_text_language(1);
    expect(error_text(value)).toBe(expected);
  });
});

describe('formats', () => {
  it.each([
    [0, 1023, '1023 B'],
    [0, 0, '0 B'],
    [0, 1536, '1,5 KB'],
    [1, 1536, '1.5 KB'],
    [1, 1048575, '1024.0 KB'],
    [0, 3 * 1048576 + 524288, '3,5 МБ'],
    [2, 1073741823, '1024,0 МБ'],
    [1, 5 * 2 ** 30, '5.00 GB'],
    [0, 5 * 2 ** 30, '5,00 ГБ'],
  ])('format_size in language %i of %i bytes', (language, bytes, expected) => {
    set_text_language(language);
    expect(format_size(bytes)).toBe(expected);
  });

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [187, '03:07'],
    [7500, '125:00'],
  ])('format_duration of %i s', (seconds, expected) => {
    expect(format_duration(seconds)).toBe(expected);
  });

  it('formats decimals and speeds by language', () => {
    expect(format_decimal(2.345)).toBe('2,35');
    expect(format_speed(1.25 * 1048576)).toBe('1,3 МБ/с');
    set_text_language(1);
    expect(format_decimal(2)).toBe('2.00');
    expect(format_speed(0)).toBe('0.0 MB/s');
  });
});
