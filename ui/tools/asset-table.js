// Turns a built dist/ folder into the asset table compiled into the launcher: one blob of Brotli
// streams (window 22 bits), an assembler file that includes the blob with .incbin, and a C++ source
// with the entries sorted by key and the bundle digest of the content security policy.
//
// usage: node tools/asset-table.js --dist <folder> --out <folder> [--fixture]
//
// Without --fixture the folder must hold exactly the files of asset-list.js. A fixture (the C++ unit
// tests' own small dist/) may hold any files, but exactly one script (the page's), one style sheet
// and no inline script. Every stream is decoded again and compared before anything is written.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { brotliCompress, brotliDecompressSync, constants } from 'node:zlib';
import { ASSETS, SCRIPT } from './asset-list.js';
import { check_dist, walk } from './dist-check.js';

const compress = promisify(brotliCompress);

export const WINDOW_BITS = 22;
const TEXT = new Set(['html', 'js', 'mjs', 'css', 'svg', 'txt', 'json']);
const FONT = new Set(['ttf', 'otf', 'woff', 'woff2']);
const STORED_KEYS = new Set(ASSETS.filter((asset) => asset.stored).map((asset) => asset.key));
// Above this size a binary file is compressed at a lower quality: quality 11 costs seconds a
// megabyte and gains little on models and pictures.
const LARGE = 1 << 20;
// Uncompressed meta-blocks are cut well below the window so that no decoder limit is near.
const STORED_BLOCK = 1 << 20;

function extension(key) {
  const name = key.slice(key.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// Pictures that are compressed already go into uncompressed meta-blocks.
export function is_stored(key) {
  return STORED_KEYS.has(key) || extension(key) === 'webp';
}

// Writes bits least significant first, as the Brotli format packs them.
class BitWriter {
  constructor() {
    this.bytes = [];
    this.value = 0;
    this.count = 0;
  }
  put(value, bits) {
    for (let i = 0; i < bits; i++) {
      this.value |= ((value >>> i) & 1) << this.count;
      if (++this.count === 8) this.flush();
    }
  }
  flush() {
    if (this.count) this.bytes.push(this.value);
    this.value = 0;
    this.count = 0;
  }
}

// A Brotli stream of uncompressed meta-blocks holding `bytes` as they are, then the empty last
// meta-block.
export function stored_stream(bytes) {
  const parts = [];
  const bits = new BitWriter();
  bits.put(1, 1); // WBITS 22: a one, then 22 - 17 in three bits
  bits.put(WINDOW_BITS - 17, 3);
  for (let at = 0; at < bytes.length; at += STORED_BLOCK) {
    const chunk = bytes.subarray(at, Math.min(bytes.length, at + STORED_BLOCK));
    const length = chunk.length - 1;
    const nibbles = length < 1 << 16 ? 4 : length < 1 << 20 ? 5 : 6;
    bits.put(0, 1); // ISLAST: an uncompressed meta-block is never the last
    bits.put(nibbles - 4, 2); // MNIBBLES
    bits.put(length, nibbles * 4); // MLEN - 1
    bits.put(1, 1); // ISUNCOMPRESSED, then the bytes from the next byte boundary
    bits.flush();
    parts.push(Buffer.from(bits.bytes), chunk);
    bits.bytes = [];
  }
  bits.put(1, 1); // ISLAST
  bits.put(1, 1); // ISLASTEMPTY
  bits.flush();
  parts.push(Buffer.from(bits.bytes));
  return Buffer.concat(parts);
}

export async function stream_of(key, bytes) {
  if (is_stored(key)) return stored_stream(bytes);
  const kind = extension(key);
  const text = TEXT.has(kind);
  const mode = text ? constants.BROTLI_MODE_TEXT : FONT.has(kind) ? constants.BROTLI_MODE_FONT : constants.BROTLI_MODE_GENERIC;
  const quality = !text && bytes.length > LARGE ? 9 : 11;
  return compress(bytes, {
    params: {
      [constants.BROTLI_PARAM_MODE]: mode,
      [constants.BROTLI_PARAM_QUALITY]: quality,
      [constants.BROTLI_PARAM_LGWIN]: WINDOW_BITS,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// The window a stream declares in its first bits (RFC 7932, section 9.1).
export function window_bits(stream) {
  const first = stream[0];
  if ((first & 1) === 0) return 16;
  const n = (first >> 1) & 7;
  if (n) return 17 + n;
  const m = (first >> 4) & 7;
  return m === 0 ? 17 : m === 1 ? 0 : 8 + m;
}

function compare_bytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

// Builds the table of the folder: entries sorted by key (byte order, as the C++ lookup compares),
// the blob and the bundle digest. Throws on a folder the table does not accept.
export async function build_table(dist, { fixture = false } = {}) {
  const problems = check_dist(dist, fixture ? null : undefined);
  if (problems.length) throw new Error(`dist/ does not match the asset table:\n  ${problems.join('\n  ')}`);
  const keys = walk(dist).sort(compare_bytes);
  const files = keys.map((key) => ({ key, bytes: readFileSync(join(dist, key)) }));
  const streams = await Promise.all(files.map(({ key, bytes }) => stream_of(key, bytes)));
  const entries = [];
  let offset = 0;
  files.forEach(({ key, bytes }, i) => {
    const stream = streams[i];
    if (window_bits(stream) !== WINDOW_BITS) throw new Error(`${key}: stream window is not ${WINDOW_BITS} bits`);
    const back = brotliDecompressSync(stream);
    if (!back.equals(bytes)) throw new Error(`${key}: stream does not decode to the file`);
    entries.push({
      key,
      offset,
      stored_size: stream.length,
      size: bytes.length,
      sha256: createHash('sha256').update(bytes).digest('hex'),
      stored: is_stored(key),
    });
    offset += stream.length;
  });
  // The policy's digest is the page's own script's; the hero's script is fetched from 'self'.
  const script = files.find(({ key }) => key === '/' + SCRIPT) ?? files.find(({ key }) => key.endsWith('.js'));
  const bundle_digest = `'sha256-${createHash('sha256').update(script.bytes).digest('base64')}'`;
  const pages = keys.filter((key) => key.endsWith('.html'));
  return { entries, blob: Buffer.concat(streams), bundle_digest, pages };
}

function cpp_string(text) {
  let out = '"';
  for (const byte of Buffer.from(text)) {
    const c = String.fromCharCode(byte);
    out += byte >= 0x20 && byte < 0x7f && c !== '"' && c !== '\\' && c !== '?' ? c : '\\' + byte.toString(8).padStart(3, '0');
  }
  return out + '"';
}

export function assembler_source(blob_path, symbol, blob_sha256) {
  // The blob's digest makes the text change whenever the blob does, so no cache keeps a stale object.
  return `/* Generated by ui/tools/asset-table.js from the built front end; do not edit.
   blob sha256 ${blob_sha256} */
#if defined(__ELF__)
    .section .rodata.${symbol},"a",@progbits
#else
    .section .rdata,"dr"
#endif
    .balign 16
    .globl ${symbol}
#if defined(__ELF__)
    .hidden ${symbol}
    .type ${symbol}, @object
#endif
${symbol}:
    .incbin ${cpp_string(blob_path)}
#if defined(__ELF__)
    .size ${symbol}, . - ${symbol}
    .section .note.GNU-stack,"",@progbits
#endif
`;
}

export function cpp_source(table, symbol) {
  const rows = table.entries
    .map((e) => `    {${cpp_string(e.key)}, ${e.offset}u, ${e.stored_size}u, ${e.size}u, ${cpp_string(e.sha256)}},`)
    .join('\n');
  const pages = table.pages.map((page) => `{${cpp_string(page)}, {}}`).join(', ');
  return `// Generated by ui/tools/asset-table.js from the built front end; do not edit.
#include "main/app_context.h"

extern "C" const unsigned char ${symbol}[];

namespace kd::app {
namespace {

constexpr AssetEntry entries[] = {
${rows}
};
constexpr std::size_t blob_size = ${table.blob.length}u;

} // namespace

const AssetTable& embedded_asset_table()
{
    static const AssetTable table{
        .entries = entries,
        .blob = {${symbol}, blob_size},
        .global_digests = {${cpp_string(table.bundle_digest)}},
        .page_digests = {${pages}},
    };
    return table;
}

} // namespace kd::app
`;
}

function write_if_changed(path, content) {
  if (existsSync(path) && readFileSync(path).equals(Buffer.from(content))) return;
  writeFileSync(path, content);
}

export async function write_table(dist, out, { fixture = false, symbol = 'kd_asset_blob' } = {}) {
  const table = await build_table(dist, { fixture });
  mkdirSync(out, { recursive: true });
  const blob_path = resolve(out, 'asset_blob.bin');
  write_if_changed(blob_path, table.blob);
  const blob_sha256 = createHash('sha256').update(table.blob).digest('hex');
  write_if_changed(join(out, 'asset_blob.S'), assembler_source(blob_path, symbol, blob_sha256));
  write_if_changed(join(out, 'asset_table.cpp'), cpp_source(table, symbol));
  return table;
}

function parse_args(argv) {
  const options = { fixture: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--fixture') options.fixture = true;
    else if (arg === '--dist' || arg === '--out' || arg === '--symbol') options[arg.slice(2)] = argv[++i];
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!options.dist || !options.out) throw new Error('usage: asset-table.js --dist <folder> --out <folder> [--fixture] [--symbol <name>]');
  return options;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const options = parse_args(process.argv.slice(2));
    const started = Date.now();
    const table = await write_table(options.dist, options.out, options);
    const raw = table.entries.reduce((sum, e) => sum + e.size, 0);
    console.log(`asset table: ${table.entries.length} files, ${raw} bytes, ${table.blob.length} stored, in ${Date.now() - started} ms`);
  } catch (error) {
    console.error(`asset table: ${error.message}`);
    process.exit(1);
  }
}
