// Starts the page's bootstrap against the fake backend, as the page's own script would.
import { vi } from 'vitest';
import { install_fake_backend } from './fake-backend.js';
import { invoke } from '../../src/bridge.js';
import { bootstrap } from '../../src/ui/bootstrap.js';

export function start_page(options = {}) {
  const fake = install_fake_backend(window, options);
  const done = bootstrap(invoke);
  return { fake, done };
}

export const $ = (selector) => document.querySelector(selector);

export async function until(check, timeout = 3000) {
  await vi.waitFor(() => {
    if (!check()) throw new Error('not yet');
  }, { timeout, interval: 5 });
}
