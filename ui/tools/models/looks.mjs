// The outfits: palette and cut of each look, and the painters of each armour piece.
import { chain, cloth, leather, plate, shade } from './paint.mjs';

const steel = (base, trim, seed, extra = {}) => ({ kind: 'plate', base, trim, seed, ...extra });

export const LOOK_STYLE = {
  Black: steel([40, 38, 48], [178, 172, 190], 31, { shoulders: 1.05, tilt: 0.7, crest: 0.22, skirt: 0.2, engrave: 3, desc: 'Dark plate bound with silver', color: '#3e3a46', ids: [356, 2414, 2462, 2438] }),
  Green: steel([46, 96, 66], [198, 166, 98], 32, { shoulders: 0.9, tilt: 0.45, skirt: 0.23, flare: 1.35, engrave: 2, desc: 'Green plate with gilded edges', color: '#2e6042', ids: [357, 2415, 2463, 2439] }),
  Blood: steel([132, 30, 28], [56, 40, 36], 33, { shoulders: 1.18, tilt: 0.85, sweep: 0.3, skirt: 0.17, flare: 1.6, engrave: 4, gild: [196, 150, 84], desc: 'Crimson plate with black trim', color: '#841e1c', ids: [358, 2416, 2464, 2440] }),
  Heavy: steel([126, 128, 134], [186, 146, 76], 34, { shoulders: 1.12, skirt: 0.2, flare: 1.6, mail: true, desc: 'Polished full plate over mail', color: '#a8a8ac', ids: [2381, 2417, 2465, 2441] }),
  Light: { kind: 'leather', base: [98, 64, 40], trim: [64, 44, 30], under: [72, 92, 60], seed: 35, desc: 'Studded leather', color: '#7a5030', ids: [2394, 2418, 2466, 2442] },
  Robe: { kind: 'robe', base: [44, 58, 128], trim: [204, 172, 92], accent: [160, 34, 44], seed: 36, desc: 'Embroidered robe', color: '#2c3a80', ids: [2407, 2419, 2467, 2443] },
  Royal: steel([196, 190, 176], [216, 178, 92], 37, { shoulders: 1.05, tilt: 0.5, crest: 0.1, skirt: 0.25, flare: 1.4, engrave: 2, cape: [44, 64, 148], desc: 'White and gold parade plate', color: '#e4dece', ids: [6383, 6384, 6385, 6386] }),
  Scout: { kind: 'scout', base: [92, 100, 62], trim: [104, 74, 46], under: [150, 132, 96], seed: 38, desc: 'Ranger cloth and leather', color: '#5c643e', ids: [2397, 2420, 2468, 2444] },
};

// Painters for each piece role of a look.
export function painters(style) {
  const P = style;
  if (P.kind === 'plate') {
    const trim = P.trim, base = P.base;
    const eng = P.gild ?? trim;
    return {
      torso: plate({ base, trim: eng, seed: P.seed, ridge: true, engrave: P.engrave, emblem: 0.62, lames: 0, trimWidth: 0.08, trimTop: true }),
      sleeve: P.mail ? chain({ base: [150, 150, 156] }) : plate({ base: shade(base, 0.9), trim, seed: P.seed + 1, lames: 4, trimBottom: false, rivets: 0 }),
      forearm: plate({ base, trim, seed: P.seed + 2, engrave: P.engrave ? 1 : 0, trimWidth: 0.14, rivets: 8 }),
      pauldron: plate({ base, trim: eng, seed: P.seed + 3, lames: 3, trimWidth: 0.16, rivets: 10 }),
      gorget: plate({ base: shade(base, 0.95), trim, seed: P.seed + 4, lames: 2, trimWidth: 0.2, rivets: 0 }),
      hips: plate({ base: shade(base, 0.9), trim, seed: P.seed + 5, lames: 2, trimWidth: 0.18, rivets: 10, trimTop: true }),
      thigh: P.mail ? chain({ base: [140, 140, 146] }) : plate({ base: shade(base, 0.85), trim, seed: P.seed + 6, lames: 3, trimBottom: false, rivets: 0 }),
      calf: plate({ base, trim, seed: P.seed + 7, ridge: true, engrave: P.engrave ? 1 : 0, trimWidth: 0.1, trimTop: true }),
      tasset: plate({ base, trim: eng, seed: P.seed + 8, lames: 3, trimWidth: 0.12, rivets: 16, slits: 6, slitDepth: 0.75 }),
      knee: plate({ base: shade(base, 1.1), trim, seed: P.seed + 9, lames: 2, trimWidth: 0.2, rivets: 0 }),
      glove: plate({ base: shade(base, 0.95), trim, seed: P.seed + 10, lames: 5, trimWidth: 0.1, rivets: 0 }),
      cuff: plate({ base, trim, seed: P.seed + 11, trimWidth: 0.3, rivets: 8 }),
      boot: plate({ base, trim, seed: P.seed + 12, lames: 4, trimWidth: 0.12, rivets: 0 }),
      shaft: plate({ base, trim, seed: P.seed + 13, ridge: true, trimWidth: 0.2, rivets: 8, trimTop: true }),
      cape: cloth({ base: P.cape ?? shade(base, 0.7), trim, hem: 0.06, folds: 7, seed: P.seed + 14 }),
    };
  }
  if (P.kind === 'leather') {
    const L = (o) => leather({ base: P.base, trim: P.trim, seed: P.seed, ...o });
    return {
      torso: L({ studs: 18, belt: 0.1, trimTop: true }), sleeve: cloth({ base: P.under, trim: P.trim, folds: 5 }),
      forearm: L({ studs: 5 }), pauldron: L({ studs: 7, trimWidth: 0.15 }), gorget: L({}),
      hips: L({ belt: 0.86 }), thigh: cloth({ base: shade(P.under, 0.8), trim: P.trim, folds: 4 }), calf: L({}),
      tasset: leather({ base: shade(P.base, 0.9), trim: P.trim, studs: 10, seed: P.seed + 1 }), knee: L({}),
      glove: L({ base: shade(P.base, 0.7) }), cuff: L({ studs: 6 }), boot: L({ base: shade(P.base, 0.6) }),
      shaft: L({ base: shade(P.base, 0.65), trimTop: true }), cape: cloth({ base: P.under, trim: P.trim }),
    };
  }
  if (P.kind === 'robe') {
    // A mage's robe: deep cloth with an embroidered opening down the front, a sash at the
    // waist, wide banded sleeves and a hem of the accent colour.
    const C = (o) => cloth({ base: P.base, trim: P.trim, accent: P.accent, seed: P.seed, ...o });
    const front = { panel: 0.022, panelColor: P.trim, panelEdge: shade(P.base, 0.55) };
    return {
      torso: C({ ...front, folds: 6, sash: [0.1, 0.06], sashColor: P.accent }), sleeve: C({ folds: 5 }), forearm: C({ hem: 0.14, folds: 7 }),
      pauldron: C({ hem: 0.3, folds: 4 }), gorget: C({ hem: 0.5 }), hips: C({ ...front, sash: [0.8, 0.12], sashColor: P.accent }),
      thigh: C({}), calf: C({}), tasset: C({ hem: 0.06, ...front, folds: 12 }), knee: C({}),
      glove: leather({ base: [70, 50, 40], seed: P.seed }), cuff: C({ hem: 0.5 }), boot: leather({ base: [60, 44, 36], seed: P.seed }),
      shaft: leather({ base: [66, 48, 38], seed: P.seed, trimTop: true }), cape: C({ hem: 0.1 }),
    };
  }
  const C = (o) => cloth({ base: P.base, trim: P.trim, seed: P.seed, ...o });
  const L = (o) => leather({ base: P.trim, seed: P.seed + 1, ...o });
  return {
    torso: C({ panel: 0.04, panelColor: P.under, folds: 6 }), sleeve: C({ folds: 4 }), forearm: L({}), pauldron: L({}),
    gorget: C({ hem: 0.4 }), hips: L({ belt: 0.8 }), thigh: cloth({ base: P.under, trim: P.trim, folds: 4 }), calf: cloth({ base: P.under, trim: P.trim }),
    tasset: C({ hem: 0.1, folds: 10 }), knee: L({}), glove: L({}), cuff: L({}), boot: L({ base: shade(P.trim, 0.8) }),
    shaft: L({ trimTop: true }), cape: C({ hem: 0.12 }),
  };
}
