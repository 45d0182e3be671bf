// Fake timers for the page: timeouts, intervals, animation frames and the monotonic clock, so a
// test can run 15 minutes of the interface's timers without waiting.
import { vi } from 'vitest';
import { start_page } from './page.js';

export function fake_clock() {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
}

// Starts the page under fake timers and runs its start-up to the reveal.
export async function start_faked(options = {}) {
  fake_clock();
  const page = start_page(options);
  await vi.advanceTimersByTimeAsync(3000);
  await page.done;
  return page;
}

export const tick = (ms) => vi.advanceTimersByTimeAsync(ms);
