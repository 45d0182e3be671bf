// Frame pacing of the hero loop: frames at the chosen rate with a little slack, a schedule that
// advances by whole periods and re-bases after two missed ones, a capped time step (zero after
// a pause), and the adaptive rate that drops from 30 to 15 when frames keep coming late.
export const SLACK = 0.65;
export const STEP_CAP = 0.1;
const SLOW_MS = 53, SLOW_FRAMES = 24;

// prefs: { rate(), adaptive(), still(), software(), drop() } — drop() sets the rate to 15.
export function make_pacer(prefs) {
  let schedule = null, lastDrawn = 0, slow = 0, paused = true;
  return {
    pause() {
      schedule = null;
      paused = true;
    },
    // Time step in seconds for a frame at T (ms), or null when this frame is skipped.
    tick(T) {
      if (prefs.adaptive() && prefs.rate() > 15 && prefs.software()) prefs.drop();
      const P = 1000 / prefs.rate();
      if (schedule !== null && T - schedule < P - SLACK) return null;
      if (prefs.adaptive() && prefs.rate() > 15 && schedule !== null && !prefs.still()) {
        slow = T - lastDrawn > SLOW_MS ? slow + 1 : Math.max(0, slow - 1);
        if (slow >= SLOW_FRAMES) {
          slow = 0;
          prefs.drop();
        }
      }
      const step = paused ? 0 : Math.min(STEP_CAP, (T - lastDrawn) / 1000);
      paused = false;
      lastDrawn = T;
      schedule = schedule === null || T - schedule > 2 * P ? T : Math.min(T, schedule + P);
      return step;
    },
    // When the next frame is due (ms, on the clock of T): at once after a pause.
    due() {
      return schedule === null ? -Infinity : schedule + 1000 / prefs.rate() - SLACK;
    },
    // A frame that is skipped while hidden still moves the schedule.
    hold(T) {
      schedule = T;
    },
  };
}
