// Input on the hero: a short press is a click that plays the next gesture, a longer drag turns
// the hero by the width of the area, keys turn it in steps, the button toggles the turntable.
import { beforeEach, describe, expect, it } from 'vitest';
import { wire_input } from '../../src/hero/input.js';
import { GESTURE_ORDER, START_ANGLE, make_motion } from '../../src/hero/motion.js';

const clips = Array.from({ length: 12 }, () => ({ seconds: 3 }));
let motion, area, toggle;

beforeEach(() => {
  document.body.innerHTML = '<button id="interact"></button><button id="turntable" aria-pressed="false"></button>';
  area = document.getElementById('interact');
  toggle = document.getElementById('turntable');
  area.getBoundingClientRect = () => ({ width: 600, height: 600, left: 0, top: 0, right: 600, bottom: 600 });
  area.setPointerCapture = () => {};
  motion = make_motion(clips);
  wire_input(document, motion);
});

const pointer = (type, x, y = 100) => area.dispatchEvent(new PointerEvent(type, { button: 0, clientX: x, clientY: y, pointerId: 1, bubbles: true }));
const click = (detail = 1) => area.dispatchEvent(new MouseEvent('click', { detail, bubbles: true }));

describe('hero input', () => {
  it.each([
    ['a press that moves 4 px', 104, GESTURE_ORDER[0], START_ANGLE],
    ['a drag of 120 px', 220, 0, START_ANGLE + (120 * 3.45) / 600],
  ])('%s', (_, to, gesture, target) => {
    pointer('pointerdown', 100);
    pointer('pointermove', to);
    pointer('pointerup', to);
    click();
    expect(motion.gesture).toBe(gesture);
    expect(motion.target).toBeCloseTo(target, 9);
    expect(motion.pressed).toBe(false);
  });

  it('plays a gesture on keyboard activation even right after a drag', () => {
    pointer('pointerdown', 100);
    pointer('pointermove', 300);
    pointer('pointerup', 300);
    click(0);
    expect(motion.gesture).toBe(GESTURE_ORDER[0]);
  });

  it('turns with the keys and stops the turntable', () => {
    toggle.click();
    expect([motion.turntable, toggle.getAttribute('aria-pressed')]).toEqual([true, 'true']);
    const key = (k) => area.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    key('ArrowLeft');
    expect([motion.turntable, toggle.getAttribute('aria-pressed')]).toEqual([false, 'false']);
    expect(motion.target).toBeCloseTo(START_ANGLE - 0.36, 9);
    key('ArrowRight');
    key('ArrowRight');
    expect(motion.target).toBeCloseTo(START_ANGLE + 0.36, 9);
    key('Home');
    expect(motion.target).toBe(START_ANGLE);
    key('a');
    expect(motion.target).toBe(START_ANGLE);
  });

  it('stops the turntable when a press begins', () => {
    toggle.click();
    pointer('pointerdown', 50);
    expect([motion.turntable, motion.pressed, toggle.getAttribute('aria-pressed')]).toEqual([false, true, 'false']);
  });
});
