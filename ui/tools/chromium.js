// Starts Debian's Chromium through playwright-core (its own browser download is never used):
// KD_CHROMIUM names the binary, else the first chromium on PATH.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

export function find_chromium() {
  const candidates = [];
  if (process.env.KD_CHROMIUM) candidates.push(process.env.KD_CHROMIUM);
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    if (folder) candidates.push(join(folder, 'chromium'), join(folder, 'chromium-browser'));
  }
  candidates.push('/usr/bin/chromium');
  for (const path of candidates) {
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // next candidate
    }
  }
  throw new Error('Chromium not found: install Debian\'s chromium or set KD_CHROMIUM');
}

export async function launch_chromium({ args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'kd-chromium-'));
  const flags = [
    '--headless=new',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--font-render-hinting=none',
    ...args,
  ];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: find_chromium(),
    headless: true,
    ignoreDefaultArgs: ['--headless'],
    args: flags,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return context;
}
