// The seasonal theme: the data-season hooks the style sheet reads, the season's logo and its
// falling particles.
import { apply_theme_prefs } from './theme.js';

const SEASONS = new Set(['winter', 'halloween', 'valentine']);
const PARTICLES = { winter: 44, halloween: 24, valentine: 27 };

export function current_season(doc = document) {
  return doc.getElementById('app').dataset.season || 'classic';
}

function particle(season, i, doc) {
  const element = doc.createElement('i');
  const flake = season === 'winter' && i % 4 === 0;
  element.className = flake ? 'flake' : season === 'halloween' && i < 5 ? 'bat' : 'speck';
  if (flake) element.textContent = '❄';
  element.style.setProperty('left', `${(i * 61 + 5) % 100}%`);
  element.style.setProperty('--travel', `${(i % 2 ? -1 : 1) * (12 + (i % 6) * 12)}px`);
  element.style.setProperty('--speed', `${8 + ((i * 7) % 12)}s`);
  element.style.setProperty('--wait', `${-((i * 1.43) % 19)}s`);
  element.style.setProperty('--size', `${2 + (i % 4)}px`);
  return element;
}

export function apply_season(ui, theme, doc = document) {
  const season = SEASONS.has(theme) ? theme : 'classic';
  const app = doc.getElementById('app');
  if (app.dataset.season === season) return;
  app.dataset.season = season;
  doc.body.dataset.season = season;
  apply_theme_prefs(ui, doc);
  const logo = doc.querySelector('.brand .logo');
  if (logo) {
    // a season's logo that fails falls back to the classic one, once
    logo.onerror = () => {
      logo.onerror = null;
      logo.src = '/logo.png';
    };
    logo.src = season === 'classic' ? '/logo.png' : `/logo-${season}.webp`;
  }
  const count = PARTICLES[season] ?? 0;
  doc.getElementById('weather').replaceChildren(...Array.from({ length: count }, (_, i) => particle(season, i, doc)));
}
