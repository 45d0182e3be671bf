import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import validator from 'gltf-validator';
import { ASSETS, ASSET_KEYS } from '../../tools/asset-list.js';
import { check_dist } from '../../tools/dist-check.js';
import { cached_step } from '../../tools/cache.js';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../..');
const dist = join(ui, 'dist');

let folder;
beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), 'kd-build-'));
});
afterEach(() => rmSync(folder, { recursive: true, force: true }));

function fixture_dist(extra = {}) {
  for (const key of ASSET_KEYS) {
    mkdirSync(dirname(join(folder, key)), { recursive: true });
    writeFileSync(join(folder, key), key === '/index.html' ? '<script type="module" src="/assets/index-DU_XC9iX.js"></script>' : 'x');
  }
  for (const [key, text] of Object.entries(extra)) {
    mkdirSync(dirname(join(folder, key)), { recursive: true });
    if (text === null) rmSync(join(folder, key));
    else writeFileSync(join(folder, key), text);
  }
  return check_dist(folder);
}

describe('dist check', () => {
  it('accepts exactly the 38 files of the table', () => {
    expect(ASSETS).toHaveLength(38);
    expect(new Set(ASSET_KEYS).size).toBe(38);
    expect(fixture_dist()).toEqual([]);
  });

  it.each([
    [{ '/extra.png': 'x' }, 'unexpected file /extra.png'],
    [{ '/assets/chunk.js': 'x' }, 'expected 2 scripts, found 3'],
    [{ '/assets/hero-3d.js': null }, 'expected 2 scripts, found 1'],
    [{ '/assets/more.css': 'x' }, 'expected one style sheet, found 2'],
    [{ '/kd.png': null }, 'missing file /kd.png'],
    [{ '/index.html': '<script>alert(1)</script>' }, 'inline script in index.html'],
    [{ '/index.html': '<body onload="go()">' }, 'inline event handler in index.html'],
  ])('refuses %j', (extra, problem) => {
    expect(fixture_dist(extra)).toContain(problem);
  });
});

describe('generator cache', () => {
  it('runs a step again only when its sources change or an output is missing', async () => {
    writeFileSync(join(folder, 'source.txt'), 'one');
    let runs = 0;
    const step = () =>
      cached_step({
        root: folder,
        name: 'demo',
        sources: ['source.txt'],
        outputs: ['out.txt'],
        run: () => {
          runs += 1;
          writeFileSync(join(folder, 'out.txt'), String(runs));
        },
      });
    expect(await step()).toBe(true);
    expect(await step()).toBe(false);
    writeFileSync(join(folder, 'source.txt'), 'two');
    expect(await step()).toBe(true);
    rmSync(join(folder, 'out.txt'));
    expect(await step()).toBe(true);
    expect(runs).toBe(3);
  });

  it('fails a step that does not write its outputs', async () => {
    writeFileSync(join(folder, 'source.txt'), 'one');
    await expect(cached_step({ root: folder, name: 'lazy', sources: ['source.txt'], outputs: ['never.txt'], run: () => {} })).rejects.toThrow(
      'lazy: did not write never.txt',
    );
  });
});

// The sfnt bytes of a TrueType or WOFF2 font and where its cmap table starts in them. WOFF2 keeps
// the tables in one Brotli stream in directory order; cmap is never transformed.
function cmap_of(file) {
  if (file.toString('latin1', 0, 4) !== 'wOF2') {
    const tables = file.readUInt16BE(4);
    for (let i = 0; i < tables; i++) {
      if (file.toString('latin1', 12 + i * 16, 16 + i * 16) === 'cmap') return { font: file, cmap: file.readUInt32BE(20 + i * 16) };
    }
    throw new Error('no cmap');
  }
  let at = 48;
  const base128 = () => {
    let value = 0;
    for (;;) {
      const byte = file[at++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
  };
  let offset = 0;
  let cmap = -1;
  for (let i = 0; i < file.readUInt16BE(12); i++) {
    const flags = file[at++];
    const tag = flags & 0x3f;
    if (tag === 63) at += 4;
    const length = base128();
    const version = flags >> 6;
    const transformed = tag === 10 || tag === 11 ? version === 0 : version !== 0;
    const stored = transformed ? base128() : length;
    if (tag === 0) cmap = offset;
    offset += stored;
  }
  return { font: brotliDecompressSync(file.subarray(at, at + file.readUInt32BE(20))), cmap };
}

describe('the built dist/', () => {
  const built = existsSync(join(dist, 'index.html'));
  it('exists (npm run build)', () => expect(built).toBe(true));

  it.runIf(built)('matches the asset table', () => {
    expect(check_dist(dist)).toEqual([]);
  });

  it.runIf(built)('holds valid models', async () => {
    for (const key of ASSET_KEYS.filter((k) => k.endsWith('.glb'))) {
      const report = await validator.validateBytes(new Uint8Array(readFileSync(join(dist, key))));
      expect(report.issues.numErrors, key).toBe(0);
    }
  }, 60000);

  it.runIf(built)('pictures are what their names say', () => {
    const magic = (key) => readFileSync(join(dist, key)).subarray(0, 12);
    for (const key of ASSET_KEYS) {
      const head = magic(key);
      if (key.endsWith('.png')) expect(head.subarray(1, 4).toString(), key).toBe('PNG');
      if (key.endsWith('.webp')) expect(head.subarray(8, 12).toString(), key).toBe('WEBP');
      if (key.endsWith('.ttf')) expect(head.readUInt32BE(0), key).toBe(0x00010000);
      if (key.endsWith('.woff2')) expect(head.subarray(0, 4).toString(), key).toBe('wOF2');
      if (key.endsWith('.svg')) expect(readFileSync(join(dist, key), 'utf8'), key).toMatch(/^<svg [^>]*viewBox="0 0 372 68"/);
    }
  });

  // Gelasio has no Cyrillic: those letters come from the Cyrillic subset of the second serif, which
  // carries no Latin so that Latin headings keep Gelasio.
  it.runIf(built).each([
    ['/regular.ttf', 'AzЖїєґЁ№', ''],
    ['/medium.ttf', 'AzЖїєґЁ№', ''],
    ['/serif.ttf', 'Az09', 'Ж'],
    ['/serif-cyrillic.woff2', 'ЖжЇїЄєҐґЁёІі№', 'Az'],
  ])('the font %s carries %s and not %s', (key, characters, missing) => {
    const { font, cmap } = cmap_of(readFileSync(join(dist, key)));
    // find a format 4 subtable and look the characters up in its segments
    const count = font.readUInt16BE(cmap + 2);
    let covered = null;
    for (let i = 0; i < count && !covered; i++) {
      const offset = cmap + font.readUInt32BE(cmap + 8 + i * 8);
      if (font.readUInt16BE(offset) !== 4) continue;
      const segments = font.readUInt16BE(offset + 6) / 2;
      const ends = offset + 14;
      const starts = ends + segments * 2 + 2;
      covered = (code) => {
        for (let s = 0; s < segments; s++) {
          if (code <= font.readUInt16BE(ends + s * 2)) return code >= font.readUInt16BE(starts + s * 2);
        }
        return false;
      };
    }
    for (const character of characters) expect(covered(character.codePointAt(0)), `${key} ${character}`).toBe(true);
    for (const character of missing) expect(covered(character.codePointAt(0)), `${key} ${character}`).toBe(false);
  });
});
