// What the hero plays: the idle loop, idle clips now and then, and the gestures the player
// asks for, with one queued gesture and the turning toward the target angle.
export const GESTURE_ORDER = [4, 6, 3, 5, 8, 9, 10, 11, 7, 2, 1];
export const IDLE_CYCLE = [7, 2, 1, 2];
export const START_ANGLE = -0.19;
const AFTER_GESTURE = 3.7, AFTER_IDLE = 3.5, FIRST_IDLE = 0.65, QUEUE_MARGIN = 0.08;
const TURNTABLE = 0.71, EASING = 14;

export function make_motion(clips) {
  const length = (c) => clips[c].seconds;
  const order = GESTURE_ORDER.filter((c) => c < clips.length);
  const m = {
    clock: 0, gesture: 0, gestureStart: 0, queued: 0, nextGesture: 0,
    idle: 0, idleStart: 0, nextIdle: FIRST_IDLE, idleIndex: 0,
    shown: START_ANGLE, target: START_ANGLE, turntable: false, pressed: false, redraw: true,
    play(clip) {
      if (m.gesture && m.clock - m.gestureStart < length(m.gesture) - QUEUE_MARGIN) {
        m.queued = clip;
        return;
      }
      m.queued = 0;
      m.gesture = clip;
      m.gestureStart = m.clock;
      m.nextIdle = m.clock + length(clip) + AFTER_GESTURE;
      m.redraw = true;
    },
    next_gesture() {
      const clip = order[m.nextGesture % order.length];
      m.nextGesture += 1;
      m.play(clip);
    },
    // Still mode stops everything that moves by itself.
    settle() {
      m.turntable = false;
      m.gesture = m.queued = m.idle = 0;
      m.nextIdle = m.clock + FIRST_IDLE;
    },
    advance(step, still) {
      m.clock += step;
      if (m.gesture && m.clock - m.gestureStart >= length(m.gesture)) {
        m.gesture = 0;
        m.redraw = true;
        if (m.queued) m.play(m.queued);
      }
      if (m.idle && m.clock - m.idleStart >= length(m.idle)) m.idle = 0;
      if (!still && !m.pressed && !m.gesture && !m.idle && m.clock >= m.nextIdle) {
        m.idle = IDLE_CYCLE[m.idleIndex % IDLE_CYCLE.length];
        m.idleIndex += 1;
        m.idleStart = m.clock;
        m.nextIdle = m.clock + length(m.idle) + AFTER_IDLE;
      }
      if (m.turntable) m.target += TURNTABLE * step;
      const f = m.pressed || still ? 1 : 1 - Math.exp(-EASING * step);
      m.shown += (m.target - m.shown) * f;
    },
    // Arguments of the model's pose for the current clock.
    pose_args(still) {
      return [still ? 0 : m.clock, m.gesture, m.clock - m.gestureStart, 1, m.idle, m.clock - m.idleStart];
    },
  };
  return m;
}
