// Player input on the hero: a click plays the next gesture, a drag turns the hero, the arrow
// keys turn it in steps, Home faces it forward again, the button toggles the turntable.
import { START_ANGLE } from './motion.js';

const DRAG_PX = 5, DRAG_RAD = 3.45, KEY_STEP = 0.36;

export function wire_input(root, motion) {
  const area = root.getElementById('interact');
  const toggle = root.getElementById('turntable');
  let press = null, dragged = false;
  toggle?.addEventListener('click', () => {
    motion.turntable = !motion.turntable;
    toggle.setAttribute('aria-pressed', String(motion.turntable));
    motion.redraw = true;
  });
  const untoggle = () => {
    motion.turntable = false;
    toggle?.setAttribute('aria-pressed', 'false');
  };
  if (!area) return;
  area.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    dragged = false;
    press = { x: e.clientX, y: e.clientY, angle: motion.shown };
    motion.target = motion.shown;
    motion.pressed = true;
    untoggle();
    area.setPointerCapture?.(e.pointerId);
  });
  area.addEventListener('pointermove', (e) => {
    if (!press) return;
    if (!dragged && Math.hypot(e.clientX - press.x, e.clientY - press.y) >= DRAG_PX) dragged = true;
    if (!dragged) return;
    const width = area.getBoundingClientRect().width || 1;
    motion.target = press.angle + ((e.clientX - press.x) * DRAG_RAD) / width;
    motion.redraw = true;
  });
  const end = () => {
    press = null;
    motion.pressed = false;
  };
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) area.addEventListener(type, end);
  area.addEventListener('keydown', (e) => {
    const turn = e.key === 'ArrowLeft' ? motion.target - KEY_STEP : e.key === 'ArrowRight' ? motion.target + KEY_STEP : e.key === 'Home' ? START_ANGLE : null;
    if (turn === null) return;
    e.preventDefault();
    untoggle();
    motion.target = turn;
    motion.redraw = true;
  });
  area.addEventListener('click', (e) => {
    // A keyboard activation has no pointer position (detail 0).
    if (!dragged || e.detail === 0) motion.next_gesture();
    dragged = false;
  });
}
