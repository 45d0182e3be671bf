// Test-only setters: the check sequence shows a site content or a client state word as if the
// backend had answered it, through the same rendering the answers take.
import { render_site } from '../ui/site.js';
import { render_client_state } from '../ui/client.js';

export const TEST_FRACTION = 0.68;

export function show_content(ui, content, doc = document) {
  ui.site.content = content;
  render_site(ui, doc);
}

export function show_state(ui, state, doc = document) {
  Object.assign(ui.client, { state, fraction: TEST_FRACTION });
  render_client_state(ui, doc);
}
