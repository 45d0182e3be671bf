// What both renderers share: the tone curve, the effect offsets, the season's rim tint and the
// per-image material rules (cut-out, exposure, shine, lightning, snow).

export const SEASON_GLINT = new Map([
  ['classic', [1, 0.78, 0.5]],
  ['winter', [0.56, 0.68, 0.82]],
  ['halloween', [0.97, 0.59, 0.32]],
  ['valentine', [0.94, 0.6, 0.55]],
]);

export function season_glint(season) {
  return SEASON_GLINT.get(season) ?? SEASON_GLINT.get('classic');
}

// Identity up to 184, then a shoulder that rises toward 255 with slope 1 at the knee.
export function tone_map(v) {
  return v <= 184 ? v : 255 - 5041 / Math.max(71, v - 113);
}

const BOLT = (-11111 * Math.PI) / 32768;
const SNOW = (-15000 * Math.PI) / 32768;
const SNOW_SPEED = 0.2 * Math.cos((5555 * Math.PI) / 32768);

export function bolt_pan(t) {
  return [0.5 * t * Math.cos(BOLT), 0.5 * t * Math.sin(BOLT)];
}

export function snow_drift(t) {
  return [SNOW_SPEED * t * Math.cos(SNOW), SNOW_SPEED * t * Math.sin(SNOW)];
}

export const ENCHANTED = new Set(['Black', 'Green', 'Blood']);

// Items from position 4 on are the head, hair and hat.
export const item_exposure = (look, item) => (item >= 4 ? 0.76 : ENCHANTED.has(look) ? 0.97 : 0.73);
export const item_shine = (item) => (item >= 4 ? 0.14 : 1);

// Whether an item of an outfit is drawn without alpha cut-out.
export function item_opaque(model, outfit, item) {
  if (model.opaque.includes(outfit.materials[item])) return true;
  if (outfit.name === 'Scout' && item <= 3) return true;
  return outfit.name === 'Heavy' && model.opaque.length === 0 && (item === 2 || item === 3);
}

// Material settings per image index, for the images the renderer has (the others stay empty).
export function image_materials(model, decoded) {
  const faceImages = new Set(), hatImages = new Set();
  for (const row of model.outfits) {
    const first = row[0];
    first.materials.forEach((m, k) => k >= 4 && faceImages.add(m));
    if (first.hat) hatImages.add(first.materials[first.materials.length - 1]);
  }
  const opaque = new Set(model.opaque);
  if (model.opaque.length === 0) {
    for (const look of model.looks) {
      if (look.name === 'Scout') look.materials.slice(0, 4).forEach((m) => opaque.add(m));
      if (look.name === 'Heavy') [2, 3].forEach((k) => opaque.add(look.materials[k]));
    }
  }
  const enchanted = new Set();
  for (const look of model.looks) if (ENCHANTED.has(look.name)) look.materials.slice(0, 4).forEach((m) => enchanted.add(m));
  return decoded.map((image, i) => {
    if (!image) return null;
    const face = faceImages.has(i);
    return {
      cutoff: opaque.has(i) ? 0 : 0.31,
      exposure: face ? 0.76 : enchanted.has(i) ? 0.97 : 0.73,
      shine: face ? 0.14 : 1,
      lightning: !face && enchanted.has(i) ? 1 : 0,
      snowfall: hatImages.has(i) ? 1 : 0,
    };
  });
}
