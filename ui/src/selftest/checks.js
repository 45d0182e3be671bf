// Small helpers of the check sequence and the decisions of its steps. The decisions take plain
// rectangles and values, so each can be tried on its own against the cases it must refuse.
export function check(ok, message, details) {
  if (!ok) throw new Error(details === undefined ? message : message + JSON.stringify(details));
}

// Phases only move forward; the watchdog reports the last one reached.
export function set_phase(phase) {
  globalThis.__kdPhase = phase;
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Waits on a condition, checked every 20 ms; true once it holds, false after the time limit.
export async function until(condition, limit) {
  for (let waited = 0; waited <= limit; waited += 20) {
    if (condition()) return true;
    await sleep(20);
  }
  return false;
}

export const box = (element) => element.getBoundingClientRect();

// The hero's floor sits on the footer, centred, and the scaled stage fills the window along one
// side without spilling over the other.
export function layout_fits({ floor, footer, stage, width, height }) {
  const fills = Math.abs(stage.width - width) <= 2 || Math.abs(stage.height - height) <= 2;
  return (
    floor.width >= 100 &&
    floor.bottom <= footer.top + 1 &&
    Math.abs(floor.left + floor.width / 2 - width / 2) <= 2 &&
    stage.width <= width + 2 &&
    stage.height <= height + 2 &&
    fills
  );
}

// The maintenance notice: inside the window and, by mode, between the hero's floor and the
// reading block (compact, with the actions above the links) or between the links and the footer.
export function notice_fits(compact, { notice, floor, reading, actions, links, footer, width }) {
  if (!(notice.width > 0) || notice.left < 0 || notice.right > width + 1) return false;
  if (compact) return notice.top >= floor.bottom && notice.bottom <= reading.top + 1 && actions.bottom <= links.top + 1;
  return notice.top >= links.bottom && notice.bottom <= footer.top;
}

// The status block of one state word: a status text, the main button inside the window, the
// reading block not cut on the left and, expanded, not running into the actions.
export function status_fits(compact, { status, action, reading, actions, width }) {
  return status.trim() !== '' && action.right <= width + 1 && reading.left >= 0 && (compact || reading.right <= actions.left + 2);
}

// A text from outside shown as text: the element holds no element of its own and its text still
// carries the tag as written.
export function shown_as_text(element, raw = '<b>') {
  return Boolean(element) && element.querySelector('*') === null && element.textContent.includes(raw);
}

// After a scan of an empty folder: idle, a fresh install, and every file of the catalog missing.
export function fresh_plan(state) {
  const files = state?.files;
  return state?.state === 'idle' && state.busy !== true && state.initial === true && Number.isInteger(files) && files > 0 && state.missing === files;
}

// The confirmation of a plan: the plan listed, and room asked for at least what is downloaded.
export function plan_confirmed({ plan, required, bytes }) {
  return plan.trim() !== '' && Number.isFinite(required) && Number.isFinite(bytes) && required >= bytes && bytes > 0;
}

// A network link as the player meets it: its address, whether it says it is disabled, and whether
// it takes the focus. An accepted link has its address and is not disabled; a refused one has no
// address, says it is disabled and cannot be focused.
export function link_state(link, doc) {
  link.focus();
  const focused = doc.activeElement === link;
  link.blur();
  return { href: link.getAttribute('href') ?? '', disabled: link.getAttribute('aria-disabled') === 'true', focused };
}

export function link_accepted(state, href) {
  return state.href === href && !state.disabled;
}

export function link_refused(state) {
  return state.href === '' && state.disabled && !state.focused;
}

// Not laid out at all (hidden itself or inside something hidden), whatever the style sheet says.
export function not_shown(element) {
  return Boolean(element) && element.hidden === true && element.getClientRects().length === 0;
}
