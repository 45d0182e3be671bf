// The hub: the few calls that go from one screen to another that sits beside or above it (start a
// client action, open the settings on a page, check the launcher's release, track a picture
// before the reveal). A screen calls them here by name; the controller connects each name to the
// screen that answers it when it creates the interface, so no screen imports one above it.
const NAMES = ['client_flow', 'settings', 'launcher_check', 'track_image'];

export function connect_hub(ui, handlers) {
  const missing = NAMES.filter((name) => typeof handlers[name] !== 'function');
  if (missing.length > 0) throw new Error(`the hub misses ${missing.join(', ')}`);
  ui.hub = Object.fromEntries(NAMES.map((name) => [name, handlers[name]]));
}

// Every client flow action, with the play gate; resolves to the backend's answer.
export function start_client_flow(ui, action) {
  return ui.hub.client_flow(ui, action);
}

export function show_settings(ui, page, doc) {
  return ui.hub.settings(ui, page, doc);
}

// One launcher check shared by every caller; with show, its dialog opens once it has settled.
export function check_launcher(ui, show) {
  return ui.hub.launcher_check(ui, show);
}

// A picture the reveal waits for while the launch screen still shows.
export function track_image(ui, image) {
  return ui.hub.track_image(ui, image);
}
