// Renders SVG drawings to PNG in headless Chromium, with the interface typeface available to them,
// and converts PNG to WebP with Debian's cwebp. Both are deterministic for the same inputs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch_chromium } from './chromium.js';

function font_face(root, weight, file) {
  const data = readFileSync(join(root, 'node_modules/@expo-google-fonts/rubik', file)).toString('base64');
  return `@font-face{font-family:Rubik;font-weight:${weight};src:url(data:font/ttf;base64,${data}) format('truetype')}`;
}

export async function render_svgs(root, jobs) {
  const context = await launch_chromium();
  try {
    const page = await context.newPage();
    const fonts = font_face(root, 400, '400Regular/Rubik_400Regular.ttf') + font_face(root, 500, '500Medium/Rubik_500Medium.ttf');
    for (const job of jobs) {
      const width = Math.round(job.width * job.scale);
      const height = Math.round(job.height * job.scale);
      await page.setViewportSize({ width, height });
      const svg = job.svg.replace(/<svg\b/, `<svg width="${width}" height="${height}" preserveAspectRatio="none"`);
      await page.setContent(
        `<!doctype html><html><head><style>${fonts}html,body{margin:0;background:transparent}svg{display:block}</style></head><body>${svg}</body></html>`,
      );
      await page.evaluate(() => document.fonts.ready);
      const png = await page.screenshot({ clip: { x: 0, y: 0, width, height }, omitBackground: true, type: 'png' });
      job.done(png);
    }
  } finally {
    await context.close();
  }
}

export function png_to_webp(png, out, { quality = 88, alpha = false } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'kd-webp-'));
  try {
    const source = join(folder, 'in.png');
    writeFileSync(source, png);
    const args = ['-quiet', '-m', '6', '-q', String(quality)];
    if (alpha) args.push('-alpha_q', '100');
    execFileSync('cwebp', [...args, source, '-o', out]);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// An icon file whose images are PNGs (allowed since Windows Vista), largest last.
export function make_ico(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, data }, index) => {
    const entry = 6 + index * 16;
    header.writeUInt8(size >= 256 ? 0 : size, entry);
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt8(0, entry + 2);
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4);
    header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(data.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...pngs.map((png) => png.data)]);
}
