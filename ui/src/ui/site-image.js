// A picture of the site shown through a custom property (the scene, a card's cover). It is loaded
// without a referrer; the property is set only once the picture has loaded, and only while the
// element still records that address, so a late load never replaces a newer choice.
import { track_image } from './hub.js';

export function show_site_image(ui, element, property, record, address) {
  if (element.dataset[record] === address) return;
  element.dataset[record] = address;
  element.style.removeProperty(property);
  if (!address) return;
  const image = new Image();
  image.referrerPolicy = 'no-referrer';
  image.addEventListener('load', () => {
    if (element.dataset[record] === address) element.style.setProperty(property, `url("${address}")`);
  });
  image.addEventListener('error', () => {
    if (element.dataset[record] === address) delete element.dataset[record];
  });
  image.src = address;
  track_image(ui, image);
}
