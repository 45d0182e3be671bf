import { ECONOMY_FPS, SOFTWARE_FPS, make_animation_clock } from './animation-clock.js';

// The look preferences: progress colours on #app, reduced motion and the economy hook on the body;
// and rest: while the window sleeps or the game runs nothing on the page moves.
export const PROGRESS_COLORS = {
  gold: { barStart: 'var(--bronze, #8c6a38)', barEnd: 'var(--progressTip, #f8d9a2)', light: '#ffcf60', fire: '#ff7b09' },
  green: { barStart: '#226e58', barEnd: '#99f5c9', light: '#90ffcd', fire: '#0dc585' },
  red: { barStart: '#922b20', barEnd: '#ff9c7c', light: '#ff997c', fire: '#fa2604' },
};

export function apply_theme_prefs(ui, doc = document) {
  const colors = PROGRESS_COLORS[ui.prefs.color] ?? PROGRESS_COLORS.gold;
  const app = doc.getElementById('app');
  app.style.setProperty('--barStart', colors.barStart);
  app.style.setProperty('--barEnd', colors.barEnd);
  app.style.setProperty('--light', colors.light);
  app.style.setProperty('--fire', colors.fire);
  doc.body.classList.toggle('still', ui.prefs.still);
  doc.body.classList.toggle('economy', ui.fps === 15);
  pace_animations(ui, doc);
}

// The page rests while the window sleeps or the game runs (the game needs the processor): the
// body class `resting` pauses every CSS animation and the hero's frame loop is cancelled.
export function apply_rest(ui, doc = document) {
  const rest = ui.sleeping || ui.client.state === 'running';
  doc.body.classList.toggle('resting', rest);
  ui.pause_hero(rest);
  pace_animations(ui, doc);
}

// At the economy rate the page's animations move on the economy clock; nothing moves it while
// the page rests or in reduced motion.
function pace_animations(ui, doc) {
  const run = ui.fps === 15 && !ui.prefs.still && !ui.sleeping && ui.client.state !== 'running';
  if (!run && !ui.animations) return;
  ui.animations ??= make_animation_clock({ doc, rate: globalThis.__KD_SOFTWARE__ ? SOFTWARE_FPS : ECONOMY_FPS });
  ui.animations.set(run);
}
