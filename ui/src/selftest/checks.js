// Small helpers of the check sequence.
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
