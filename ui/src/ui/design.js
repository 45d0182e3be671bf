// The site's design settings: the season, the menu, which sections show and the background scene.
import { read_last_season, write_value } from '../store.js';
import { arr, obj, str } from './safe.js';
import { upload_image } from './site-links.js';
import { apply_season, current_season } from './season.js';
import { render_menu, show_menu } from './menu.js';
import { show_site_image } from './site-image.js';

// section name: the elements it hides
const SECTIONS = [
  ['social', ['.networks']],
  ['status', ['.server']],
  ['news', ['#news']],
  ['menu', ['#mainMenu', '#openMenu']],
];

export function apply_design(ui, doc = document) {
  const content = ui.site.content;
  const design = obj(content?.design);
  apply_season(ui, content || ui.test ? str(design.theme).trim() : read_last_season(), doc);
  if (content && !ui.test) write_value('lastSeason', current_season(doc));

  render_menu(ui, design, doc);

  const hidden = new Set(arr(design.hidden).map((name) => str(name).trim()));
  for (const [name, selectors] of SECTIONS) {
    for (const selector of selectors) doc.querySelector(selector).hidden = hidden.has(name);
  }
  if (hidden.has('menu')) show_menu(ui, false, doc);

  show_site_image(ui, doc.getElementById('app'), '--scene', 'scene', upload_image(design.scene));
}
