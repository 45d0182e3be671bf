// What the site content says about the game server, read the same way by the site view and the
// client panel (whose "play" the maintenance state blocks).
import { obj, str } from './safe.js';

const SERVER_STATES = new Set(['online', 'offline', 'maintenance', 'unknown']);

export function server_of(content) {
  const server = obj(obj(content).server);
  const state = str(server.state).trim();
  return { server, state: SERVER_STATES.has(state) ? state : 'unknown' };
}

export function site_maintenance(ui) {
  return server_of(ui.site.content).state === 'maintenance';
}
