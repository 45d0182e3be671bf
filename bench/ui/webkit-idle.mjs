// Idle CPU of the interface page in WebKitGTK: the built dist/ served on 127.0.0.1 with the fake
// backend, the main screen revealed, then the web process's CPU time over 10 s, for the normal
// look, the economy frame rate, reduced motion, while the game runs and while the window is hidden
// to the tray, each with the machine's load average beside it (the figure is only as good as the
// load lets it be). Also leaves a WebKitGTK snapshot of each.
//
// usage (from the repository root, after `npm run build` in ui/): node bench/ui/webkit-idle.mjs [VARIANTS]
// KD_UI_DIST=folder measures another build of the page (e.g. one kept from before a change);
// KD_BENCH_COMPOSITING=off runs the web view without accelerated compositing.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve_dist } from '../../ui/test/support/server.js';
import { install_fake_backend } from '../../ui/test/support/fake-backend.js';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '../../ui');
const out = join(ui, 'test-output');
const WINDOW_SECONDS = 10;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function processes() {
  const list = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      list.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

function web_process(root) {
  const all = processes();
  const descendants = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (!descendants.has(p.pid) && descendants.has(p.ppid)) (descendants.add(p.pid), (grew = true));
  }
  return all.find((p) => descendants.has(p.pid) && p.comm.startsWith('WebKitWebProces'));
}

const cpu_of = (pid) => processes().find((p) => p.pid === pid)?.cpu ?? NaN;

// CPU ticks of the process's threads by thread name (the main thread, the compositor, the GL's
// rasterizer threads, ...), to tell where the time goes
function threads_of(pid) {
  const by = new Map();
  let names;
  try {
    names = readdirSync(`/proc/${pid}/task`);
  } catch {
    return by;
  }
  for (const tid of names) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close).replace(/[0-9:]+$/, '');
      const fields = stat.slice(close + 2).split(' ');
      by.set(`${tid}`, { comm, cpu: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return by;
}

function thread_share(before, after, seconds) {
  const sums = new Map();
  for (const [tid, { comm, cpu }] of after) sums.set(comm, (sums.get(comm) ?? 0) + cpu - (before.get(tid)?.cpu ?? 0));
  return [...sums].filter(([, t]) => t > 0).sort((a, b) => b[1] - a[1]).slice(0, 4)
    .map(([comm, t]) => `${comm} ${((100 * t) / TICKS / seconds).toFixed(0)}%`).join(', ');
}

async function measure(host, url, variant, folder) {
  const script = join(folder, `${variant.name}.js`);
  const storage = Object.entries(variant.storage).map(([k, v]) => `localStorage.setItem('kestrova.desktop.${k}', '${v}');`).join('');
  const fake = { state: { site: { design: { theme: variant.season }, server: { name: 'Kestrova', players: 1204, state: 'online' } } } };
  // a running game: the client state the backend reports while the game's process lives
  if (variant.running) fake.state.client = { ...GAME_RUNNING };
  const css = variant.css ? `document.addEventListener('DOMContentLoaded', () => { const s = document.createElement('style'); s.textContent = ${JSON.stringify(variant.css)}; document.head.append(s); });` : '';
  // hidden to the tray: the backend's hook action once the main screen shows
  const hide = variant.hidden ? `const hider = setInterval(() => { if (window.kdTray && !document.getElementById('launchScreen')) { clearInterval(hider); window.kdTray('hide'); } }, 100);` : '';
  // page globals of the start script, e.g. { "__KD_SOFTWARE__": true } for the software renderer, and
  // a script of the variant's own (to take a piece of the page away and see what it costs)
  const globals = `Object.assign(window, ${JSON.stringify(variant.globals ?? {})});${variant.script ?? ''}`;
  writeFileSync(script, `localStorage.clear();${storage}${globals}${css}${hide}(${install_fake_backend})(window, ${JSON.stringify(fake)});`);
  const snapshot = join(out, `webkit-${variant.name}.png`);
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', 'dbus-run-session', '--', host, url, script, '1240', '748', snapshot, String(WINDOW_SECONDS + 4)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let chose = '', page = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      const stats = String(chunk).match(/^page (.*)/m);
      if (stats) page = stats[1].trim();
      const line = String(chunk).match(/revealed ?(.*)/);
      if (line) (chose = line[1].trim()), resolve();
    });
    child.on('exit', (code) => reject(new Error(`host ended with ${code} before the reveal`)));
  });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const web = web_process(child.pid);
  if (!web) throw new Error('no web process found');
  const start = cpu_of(web.pid);
  const threads = threads_of(web.pid);
  const began = Date.now();
  await new Promise((resolve) => setTimeout(resolve, WINDOW_SECONDS * 1000));
  const used = (cpu_of(web.pid) - start) / TICKS;
  const elapsed = (Date.now() - began) / 1000;
  const where = thread_share(threads, threads_of(web.pid), elapsed);
  const load = loadavg()[0];
  await new Promise((resolve) => child.on('exit', resolve));
  return { variant: variant.name, cpu: (100 * used) / elapsed, load, chose, where, snapshot, page };
}

const GAME_RUNNING = {
  bytes: 0, busy: false, changed: 0, current: '', files: 0, fraction: 1, gamePid: 4242, initial: false, message: '',
  missing: 0, n: 0, names: [], online: true, pending: false, requiredSpace: 0, root: '/games/Kestrova', serial: 1,
  speed: 0, state: 'running', total: 0,
};

const folder = mkdtempSync(join(tmpdir(), 'kd-webkit-'));
mkdirSync(out, { recursive: true });
const host = join(folder, 'page-host');
execFileSync('sh', ['-c', `cc -O2 -o ${host} ${join(here, 'page-host.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`]);
const server = await serve_dist(process.env.KD_UI_DIST || join(ui, 'dist'));
try {
  const only = process.argv[2] ? JSON.parse(process.argv[2]) : null;
  const variants = only ?? [
    { name: 'classic', season: 'classic', storage: { still: '0' } },
    { name: 'classic-economy', season: 'classic', storage: { still: '0', fps: '15' } },
    { name: 'classic-still', season: 'classic', storage: { still: '1' } },
    { name: 'classic-game', season: 'classic', storage: { still: '0' }, running: true },
    { name: 'classic-hidden', season: 'classic', storage: { still: '0' }, hidden: true },
    { name: 'winter', season: 'winter', storage: { still: '0' } },
    { name: 'winter-economy', season: 'winter', storage: { still: '0', fps: '15' } },
    { name: 'winter-still', season: 'winter', storage: { still: '1' } },
  ];
  for (const variant of variants) {
    const result = await measure(host, server.url, variant, folder);
    console.log(`${result.variant.padEnd(16)} web process CPU ${result.cpu.toFixed(1).padStart(6)} % over ${WINDOW_SECONDS} s  load ${result.load.toFixed(1)}  ${result.chose}  (${result.snapshot})\n${''.padEnd(17)}threads: ${result.where}${result.page ? `\n${''.padEnd(17)}page: ${result.page}` : ''}`);
  }
} finally {
  await server.close();
  rmSync(folder, { recursive: true, force: true });
}
