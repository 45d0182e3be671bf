// The layout checks: each mode's geometry, the maintenance notice in every language, every client
// state word, and the mode button.
import { set_layout } from '../ui/mode.js';
import { fit_stage } from '../ui/stage.js';
import { show_menu } from '../ui/site.js';
import { client_state_words } from '../ui/client.js';
import { set_language } from '../ui/language.js';
import { box, check, layout_fits, notice_fits, sleep, status_fits, until } from './checks.js';
import { maintenance_site } from './fixtures.js';
import { show_content, show_state } from './show.js';

const MODES = [false, true, false];
const LANGUAGES = [0, 1, 2];

export async function check_layouts(ui, doc) {
  const sizes = [];
  for (const compact of MODES) sizes.push(await check_layout(ui, compact, doc));
  return sizes;
}

async function check_layout(ui, compact, doc) {
  const requested = await set_layout(ui, compact, false);
  await sleep(200);
  fit_stage(doc);
  const view = doc.defaultView;
  if (compact) check_compact_menu(ui, doc);
  const floor = box(doc.querySelector('.floor'));
  const footer = box(doc.querySelector('footer'));
  const stage = box(doc.getElementById('stage'));
  const [width, height] = [view.innerWidth, view.innerHeight];
  const details = { compact, floor: [floor.left, floor.width, floor.bottom], footer: footer.top, stage: [stage.width, stage.height], window: [width, height] };
  check(layout_fits({ floor, footer, stage, width, height }), 'Layout conflict ', details);
  const record = { mode: compact, requested, actual: [width, height], gap: Math.round(footer.top - floor.bottom) };
  const keep = { language: ui.prefs.language, state: ui.client.state, fraction: ui.client.fraction, content: ui.site.content };
  for (const language of LANGUAGES) {
    set_language(ui, language, doc);
    check_maintenance_layout(ui, compact, doc);
    show_content(ui, null, doc);
    check_state_words(ui, compact, language, doc);
  }
  set_language(ui, keep.language, doc);
  Object.assign(ui.client, { state: keep.state, fraction: keep.fraction });
  show_content(ui, keep.content, doc);
  return record;
}

function check_compact_menu(ui, doc) {
  const view = doc.defaultView;
  doc.getElementById('openMenu').click();
  const menu = doc.getElementById('mainMenu');
  const icon = doc.querySelector('#openMenu svg path');
  const stroked = Boolean(icon) && view.getComputedStyle(icon).stroke !== 'none';
  const shown = box(menu).height > 0 && view.getComputedStyle(menu).visibility !== 'hidden';
  show_menu(ui, false, doc);
  check(shown && stroked, 'Compact menu');
}

function check_maintenance_layout(ui, compact, doc) {
  show_content(ui, maintenance_site(), doc);
  const rects = {
    notice: box(doc.getElementById('maintenance')),
    floor: box(doc.querySelector('.floor')),
    reading: box(doc.querySelector('.reading')),
    actions: box(doc.querySelector('.actions')),
    links: box(doc.querySelector('.networks')),
    footer: box(doc.querySelector('footer')),
    width: doc.defaultView.innerWidth,
  };
  const { notice } = rects;
  check(notice_fits(compact, rects), 'Maintenance layout ', { compact, language: ui.prefs.language, notice: [notice.left, notice.top, notice.right, notice.bottom] });
}

// Every client state word, shown as the test-only setter does, in the current language.
function check_state_words(ui, compact, language, doc) {
  const view = doc.defaultView;
  for (const state of client_state_words()) {
    show_state(ui, state, doc);
    const filter = view.getComputedStyle(doc.getElementById('knight')).filter;
    check(filter === 'none' || filter === '', 'Unexpected model filter ', { state, filter });
    const rects = {
      status: doc.getElementById('status').textContent,
      action: box(doc.getElementById('action')),
      reading: box(doc.querySelector('.reading')),
      actions: box(doc.querySelector('.actions')),
      width: view.innerWidth,
    };
    check(status_fits(compact, rects), 'Status layout ', { state, language });
  }
}

export async function check_mode_button(ui, doc) {
  const compact = () => doc.body.classList.contains('compact');
  const start = compact();
  doc.getElementById('mode').click();
  check(await until(() => compact() !== start, 240), 'Mode button failed');
  doc.getElementById('mode').click();
  check(await until(() => compact() === start, 2000), 'Mode button failed');
  await sleep(200);
  fit_stage(doc);
  return true;
}
