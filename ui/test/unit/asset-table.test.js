import { createHash, randomFillSync } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ASSET_KEYS, SCRIPT } from '../../tools/asset-list.js';
import { build_table, cpp_source, is_stored, stored_stream, stream_of, window_bits, write_table } from '../../tools/asset-table.js';

let folder;
beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), 'kd-table-'));
});
afterEach(() => rmSync(folder, { recursive: true, force: true }));

function put(files) {
  for (const [key, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, key)), { recursive: true });
    writeFileSync(join(folder, key), bytes);
  }
}

const page = '<!doctype html><script type="module" src="/assets/app.js"></script><link rel="stylesheet" href="/assets/app.css">';

function noise(size) {
  return randomFillSync(Buffer.alloc(size));
}

describe('uncompressed meta-blocks', () => {
  it.each([0, 1, 65535, 65536, 65537, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 7])('hold %i bytes as they are', (size) => {
    const bytes = noise(size);
    const stream = stored_stream(bytes);
    expect(window_bits(stream)).toBe(22);
    expect(brotliDecompressSync(stream).equals(bytes)).toBe(true);
    expect(stream.length - size).toBeLessThan(8 + 4 * Math.ceil(size / (1 << 20)));
    if (size) expect(stream.indexOf(bytes.subarray(0, Math.min(size, 1 << 20)))).toBeGreaterThan(0);
  });

  it('keep the pictures that do not compress, and compress the rest', async () => {
    for (const key of ['/logo.png', '/kd.png', '/winter.webp', '/arena.webp', '/pic.webp']) expect(is_stored(key), key).toBe(true);
    for (const key of ['/citadel.png', '/fallback.png', '/character.glb', '/index.html', '/regular.ttf']) expect(is_stored(key), key).toBe(false);
    const text = Buffer.from('the same line again\n'.repeat(500));
    for (const key of ['/notes.txt', '/regular.ttf', '/character.glb']) {
      const stream = await stream_of(key, text);
      expect(window_bits(stream), key).toBe(22);
      expect(stream.length, key).toBeLessThan(text.length / 10);
      expect(brotliDecompressSync(stream).equals(text)).toBe(true);
    }
  });
});

describe('the table', () => {
  it('lists the files sorted by key with their streams, sizes, digests and the bundle digest', async () => {
    const script = 'console.log(1)\n';
    put({ '/index.html': page, '/assets/app.js': script, '/assets/app.css': 'b{}', '/Z.txt': 'z', '/a b.svg': '<svg/>', '/logo.png': noise(300) });
    const table = await build_table(folder, { fixture: true });
    expect(table.entries.map((e) => e.key)).toEqual(['/Z.txt', '/a b.svg', '/assets/app.css', '/assets/app.js', '/index.html', '/logo.png']);
    let offset = 0;
    for (const entry of table.entries) {
      expect(entry.offset).toBe(offset);
      const stream = table.blob.subarray(entry.offset, entry.offset + entry.stored_size);
      const bytes = readFileSync(join(folder, entry.key));
      expect(brotliDecompressSync(stream).equals(bytes), entry.key).toBe(true);
      expect(entry.size).toBe(bytes.length);
      expect(entry.sha256).toBe(createHash('sha256').update(bytes).digest('hex'));
      offset += entry.stored_size;
    }
    expect(offset).toBe(table.blob.length);
    expect(table.entries.find((e) => e.key === '/logo.png').stored).toBe(true);
    expect(table.bundle_digest).toBe(`'sha256-${createHash('sha256').update(script).digest('base64')}'`);
    expect(table.bundle_digest).toHaveLength(53);
    expect(table.pages).toEqual(['/index.html']);
    const source = cpp_source(table, 'blob_symbol');
    expect(source).toContain(`{"/a b.svg", `);
    expect(source).toContain(`.global_digests = {"${table.bundle_digest}"}`);
    expect(source).toContain('extern "C" const unsigned char blob_symbol[];');
  });

  it.each([
    [{ '/extra.png': 'x' }, 'unexpected file /extra.png'],
    [{ '/assets/chunk.js': 'x' }, 'expected 2 scripts, found 3'],
    [{ '/assets/more.css': 'x' }, 'expected one style sheet, found 2'],
    [{ '/index.html': '<script>alert(1)</script>' }, 'inline script in index.html'],
  ])('refuses a dist/ with %j', async (extra, problem) => {
    put(Object.fromEntries(ASSET_KEYS.map((key) => [key, key === '/index.html' ? `<script type="module" src="/${SCRIPT}"></script>` : 'x'])));
    await expect(build_table(folder)).resolves.toBeTruthy();
    put(extra);
    await expect(build_table(folder)).rejects.toThrow(problem);
  });

  it("takes the bundle digest from the page's script, not from the hero's that sorts before it", async () => {
    put(Object.fromEntries(ASSET_KEYS.map((key) => [key, key === '/index.html' ? `<script type="module" src="/${SCRIPT}"></script>` : key])));
    const table = await build_table(folder);
    expect(table.bundle_digest).toBe(`'sha256-${createHash('sha256').update('/' + SCRIPT).digest('base64')}'`);
  });

  it('holds a fixture to the page rules but not to the list of files', async () => {
    put({ '/index.html': page, '/assets/app.js': 'x', '/assets/app.css': 'y', '/other.bin': 'z' });
    await expect(build_table(folder, { fixture: true })).resolves.toBeTruthy();
    put({ '/guide.html': '<p onclick="go()">' });
    await expect(build_table(folder, { fixture: true })).rejects.toThrow('inline event handler in guide.html');
  });

  it('writes the blob, the assembler file and the C++ source, and leaves unchanged files alone', async () => {
    const dist = join(folder, 'dist');
    const out = join(folder, 'out');
    mkdirSync(dist);
    for (const [key, text] of Object.entries({ '/index.html': page, '/assets/app.js': 'x', '/assets/app.css': 'y' })) {
      mkdirSync(dirname(join(dist, key)), { recursive: true });
      writeFileSync(join(dist, key), text);
    }
    const table = await write_table(dist, out, { fixture: true, symbol: 'fixture_blob' });
    const blob = readFileSync(join(out, 'asset_blob.bin'));
    expect(blob.equals(table.blob)).toBe(true);
    const assembler = readFileSync(join(out, 'asset_blob.S'), 'utf8');
    expect(assembler).toContain(`.incbin "${join(out, 'asset_blob.bin')}"`);
    expect(assembler).toContain('.section .note.GNU-stack,"",@progbits');
    expect(assembler).toContain(createHash('sha256').update(blob).digest('hex'));
    expect(readFileSync(join(out, 'asset_table.cpp'), 'utf8')).toContain('fixture_blob');
  });
});
