// Geometry of one figure: per look the upper body, lower body, gloves and boots, then the head,
// the hair, the hat worn in place of the hair and the hair left visible under the hat.
import { MeshBuilder, dome, frame, limb, profile, tube } from './surface.mjs';
import { Atlas, hair, skin, shade, blend, noise } from './paint.mjs';
import { add, lerp, mix, norm, scale, smooth, sub } from './vec.mjs';
import { LOOK_STYLE, painters } from './looks.mjs';

const gauss = (x) => Math.exp(-x * x);
const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);

export function build_figure(r, skel) {
  const mesh = new MeshBuilder(skel);
  const P = (n) => skel.pos.get(n);
  const H = r.height, g = r.girth, lf = r.limb;
  const ctx = { r, mesh, P, H, g, lf };
  const looks = [];
  const atlases = [];
  const LOOK_NAMES = ['Black', 'Green', 'Blood', 'Heavy', 'Light', 'Robe', 'Royal', 'Scout'].slice(0, r.looks);
  LOOK_NAMES.forEach((name, li) => {
    const count = r.armour[li];
    const style = LOOK_STYLE[name];
    const paint = painters(style);
    const upper = new Atlas(256, { alpha: count < 3, fill: style.base });
    const lower = count >= 3 ? new Atlas(256, { alpha: true, fill: style.base }) : upper;
    const gloves = count === 4 ? new Atlas(128, { alpha: false, fill: style.base }) : new Atlas(256, { alpha: false, fill: style.base });
    const boots = count === 4 ? new Atlas(128, { alpha: false, fill: style.base }) : gloves;
    if (count === 2) upper.k = 0.62;
    if (count !== 4) gloves.k = 0.8;
    else gloves.k = boots.k = 0.5;
    for (const a of new Set([upper, lower, gloves, boots])) atlases.push(a);
    const items = [
      { part: [], atlas: upper }, { part: [], atlas: lower }, { part: [], atlas: gloves }, { part: [], atlas: boots },
    ];
    build_upper(ctx, items[0], name, style, paint);
    build_lower(ctx, items[1], name, style, paint);
    build_gloves(ctx, items[2], name, paint);
    build_boots(ctx, items[3], name, paint);
    looks.push({ name, style, items });
  });

  const head = { part: [], atlas: new Atlas(256, { alpha: false, fill: r.skin }) };
  build_head(ctx, head);
  const hairAtlases = [new Atlas(256, { alpha: true, fill: r.hair })];
  if (r.items === 7) hairAtlases.push(new Atlas(256, { alpha: true, fill: r.hair }));
  const hairItems = hairAtlases.map((atlas) => ({ part: [], atlas }));
  build_hair(ctx, hairItems);
  const fit = { part: [], atlas: hairAtlases[0] };
  build_hair_fit(ctx, fit);
  const hatAtlases = hat_images();
  const hatPart = [];
  build_hat(ctx, hatPart, hatAtlases);
  return { mesh, looks, atlases, head, hairItems, fit, hatPart, hatAtlases };
}

const K = (atlas, w, h, paint) => atlas.reserve(Math.round(w * (atlas.k ?? 1)), Math.round(h * (atlas.k ?? 1)), paint);

function add_limb(ctx, part, atlas, w, h, paint, a, b, keys, bones, rows = 10, cols = 14, ref) {
  const shape = limb(a, b, keys, ref);
  ctx.mesh.grid(part, { rows, cols, ...shape, rect: K(atlas, w, h, paint), bones });
}

// What every body piece of a look needs: its part and image, the cut, and the girth w(v) of a
// body measure v (in heights) with the armour's thickness added.
function piece(ctx, item, style, platePuff) {
  const plate = style.kind === 'plate';
  const puff = (plate ? platePuff : 0.002) * ctx.H;
  return { A: item.atlas, part: item.part, plate, robe: style.kind === 'robe', puff, fem: ctx.r.female, w: (v) => v * 1.2 * ctx.H * ctx.g + puff };
}

function build_upper(ctx, item, look, style, paint) {
  const { r, P, H, g, lf } = ctx;
  const { A, part, plate, robe, puff, fem, w } = piece(ctx, item, style, 0.006);
  const waist = [0, P('pelvis')[1] + 0.02 * H, 0.004 * H];
  const neck = [0, P('neck')[1] + 0.012 * H, -0.004 * H];
  const keys = fem
    ? [[0, w(0.052), w(0.038), w(0.042)], [0.28, w(0.05), w(0.038), w(0.044)], [0.55, w(0.068), w(0.045), w(0.056)],
      [0.7, w(0.076), w(0.045), w(0.056)], [0.82, w(0.08), w(0.044), w(0.05)], [0.93, w(0.068), w(0.04), w(0.042)], [1, w(0.034), w(0.028), w(0.028)]]
    : [[0, w(0.058), w(0.042), w(0.046)], [0.25, w(0.064), w(0.045), w(0.052)], [0.58, w(0.09), w(0.054), w(0.068)],
      [0.8, w(0.103), w(0.055), w(0.06)], [0.92, w(0.088), w(0.046), w(0.046)], [1, w(0.036), w(0.03), w(0.03)]];
  const prof = profile(keys);
  const chestZ = (t) => 0.006 * H * Math.sin(Math.PI * t);
  // The chest: a bust for women, the curve of the chest muscles for men, shoulder blades behind.
  const bust = (fem ? 0.034 : 0.012) * 1.2 * H * g;
  const torso = tube((t, s = 0.5) => {
    const [rx, rz, rzf] = prof(t);
    const cup = gauss((s - 0.42) / 0.06) + gauss((s - 0.58) / 0.06);
    const blades = gauss((s - 0.1) / 0.07) + gauss((s - 0.9) / 0.07);
    return { c: [0, mix(waist[1], neck[1], t), mix(waist[2], neck[2], t) + chestZ(t)], x: [1, 0, 0], z: [0, 0, 1], rx,
      rz: rz + 0.006 * H * g * blades * gauss((t - 0.78) / 0.1), rzf: rzf + bust * cup * gauss((t - (fem ? 0.66 : 0.74)) / (fem ? 0.09 : 0.08)) };
  });
  ctx.mesh.grid(part, { rows: 16, cols: 28, ...torso, rect: K(A, 112, 88, paint.torso),
    bones: ['pelvis', 'spine', 'spine1', 'chest', 'neck', 'l_clavicle', 'r_clavicle'] });
  for (const s of ['l', 'r']) {
    const sh = P(`${s}_upperarm`), el = P(`${s}_forearm`), wr = P(`${s}_hand`);
    const ra = 0.042 * H * lf * (fem ? 0.82 : 1) + puff * 0.6;
    const start = lerp(sh, [0, sh[1], sh[2]], 0.12);
    add_limb(ctx, part, A, 48, 48, paint.sleeve, add(start, [0, 0.01 * H, 0]), el,
      [[0, 0.4 * ra, 0.4 * ra], [0.12, 1.05 * ra, 1.0 * ra], [0.35, 1.0 * ra, 0.95 * ra], [0.85, 0.82 * ra, 0.8 * ra], [1, 0.7 * ra, 0.7 * ra]],
      [`${s}_clavicle`, `${s}_upperarm`, `${s}_forearm`], 10, 12);
    const rf = 0.035 * H * lf * (fem ? 0.8 : 1) + puff * 0.5;
    const wide = robe ? 2.1 : plate ? 1.25 : 1.05;
    add_limb(ctx, part, A, 48, 48, paint.forearm, lerp(el, sh, 0.06), lerp(wr, el, robe ? -0.05 : 0.06),
      [[0, 0.82 * rf, 0.82 * rf], [0.25, 1.0 * rf, 1.0 * rf], [0.75, 0.8 * rf, 0.78 * rf], [0.92, 0.78 * rf * wide, 0.76 * rf * wide], [1, 0.6 * rf * wide, 0.6 * rf * wide]],
      [`${s}_upperarm`, `${s}_forearm`, `${s}_hand`], 10, 12);
    if (plate || style.kind === 'leather' || style.kind === 'scout') {
      // Layered shoulder guard over the top and outside of the shoulder.
      const size = (plate ? 0.068 : 0.05) * H * Math.sqrt(g * lf) * (style.shoulders ?? 1);
      const dir = s === 'l' ? 1 : -1;
      const c = add(sh, [dir * 0.004 * H, 0.006 * H, 0]);
      const tilt = dir * (style.tilt ?? 0.55);
      // Each look's own cut: a raised crest over the top, an edge swept out, flatter leather.
      const crest = style.crest ?? 0, sweep = style.sweep ?? 0, flat = plate ? 0.72 : 0.6;
      const base = dome([0, 0, 0], (ss, tt, d) => {
        const f = 1 + 0.06 * Math.sin(tt * Math.PI * (style.mail ? 12 : 8)) + crest * Math.exp(-((d[2] / 0.3) ** 2)) * smooth(0.45, 0.9, tt) + sweep * (1 - tt) ** 2;
        return [size * f, size * flat * f, size * 0.95 * f];
      }, 0.3, 1);
      const cap = {
        point: (ss, tt) => {
          const p = base.point(ss, tt);
          return add(c, [p[0] * Math.cos(tilt) + p[1] * Math.sin(tilt), -p[0] * Math.sin(tilt) + p[1] * Math.cos(tilt), p[2]]);
        },
        inside: () => c,
      };
      ctx.mesh.grid(part, { rows: 9, cols: 16, ...cap, rect: K(A, 64, 40, paint.pauldron), bones: [`${s}_clavicle`, `${s}_upperarm`] });
    }
    if (plate) {
      const c = lerp(el, sh, 0.02);
      const cop = dome(c, () => [ra * 0.95, ra * 0.95, ra * 0.95], 0.15, 0.85);
      ctx.mesh.grid(part, { rows: 6, cols: 10, ...cop, rect: K(A, 24, 24, paint.knee), bones: [`${s}_upperarm`, `${s}_forearm`] });
    }
  }
  // Collar: gorget, hood or mantle around the base of the neck.
  const cy = P('neck')[1] - 0.004 * H;
  const collar = limb([0, cy - 0.018 * H, -0.006 * H], [0, cy + 0.02 * H, -0.006 * H],
    [[0, w(0.072), w(0.05)], [0.5, w(0.05), w(0.04)], [1, w(0.036), w(0.032)]]);
  ctx.mesh.grid(part, { rows: 4, cols: 18, ...collar, rect: K(A, 72, 20, paint.gorget), bones: ['chest', 'neck'] });
  if (style.cape || look === 'Black' || robe) {
    // Cape hanging from the shoulders down the back.
    const top = [0, P('neck')[1] - 0.03 * H, -0.045 * H * g];
    const bottom = [0, (robe ? 0.16 : 0.1) * H, -(robe ? 0.1 : 0.13) * H * g];
    const half = (t) => mix(0.1, 0.15, 1 - t) * H * Math.sqrt(g);
    ctx.mesh.grid(part, {
      rows: 10, cols: 14,
      point: (s, t) => {
        const c = lerp(bottom, top, t);
        const a = (s - 0.5) * 2.1;
        const wave = 0.006 * H * Math.sin(s * Math.PI * 6) * (1 - t);
        // Clear of the skirt and the seat: the cape falls over them, not through them.
        const clear = robe ? 0 : 0.045 * H * g * gauss((t - 0.48) / 0.26);
        return [Math.sin(a) * half(t), c[1], c[2] + (Math.cos(a) - 1) * -0.5 * half(t) * 0.35 + wave - (1 - Math.cos(a)) * 0.01 * H - clear];
      },
      inside: (s, t) => add(lerp(bottom, top, t), [0, 0, 0.2 * H]),
      rect: K(A, 72, 80, paint.cape), bones: ['chest', 'cape1', 'cape2'],
    });
  }
}

function build_lower(ctx, item, look, style, paint) {
  const { P, H, lf } = ctx;
  const { A, part, plate, robe, puff, fem, w } = piece(ctx, item, style, 0.005);
  const hipY = P('pelvis')[1];
  const hipW = fem ? 1.2 : 1;
  const hips = limb([0, hipY - 0.07 * H, 0], [0, hipY + 0.04 * H, 0.004 * H],
    [[0, w(0.04) * hipW, w(0.03)], [0.15, w(0.074) * hipW, w(0.05)], [0.6, w(0.066) * hipW, w(0.047)], [1, w(0.056), w(0.041)]]);
  ctx.mesh.grid(part, { rows: 8, cols: 22, ...hips, rect: K(A, 96, 40, paint.hips), bones: ['pelvis', 'spine', 'l_thigh', 'r_thigh'] });
  for (const s of ['l', 'r']) {
    const th = P(`${s}_thigh`), kn = P(`${s}_calf`), an = P(`${s}_foot`);
    const rt = 0.058 * H * lf * (fem ? 0.95 : 1) + puff;
    if (!robe) {
      add_limb(ctx, part, A, 48, 56, paint.thigh, add(th, [0, 0.02 * H, 0]), kn,
        [[0, 0.8 * rt, 0.8 * rt], [0.12, 1.0 * rt, 1.0 * rt], [0.6, 0.82 * rt, 0.84 * rt], [1, 0.64 * rt, 0.66 * rt]],
        ['pelvis', `${s}_thigh`, `${s}_calf`], 10, 12);
    }
    const rc = 0.042 * H * lf * (fem ? 0.9 : 1) + puff;
    add_limb(ctx, part, A, 48, 56, paint.calf, lerp(kn, th, 0.05), lerp(an, kn, 0.1),
      [[0, 0.9 * rc, 0.9 * rc, 0.9 * rc], [0.3, 1.04 * rc, 1.12 * rc, 1.0 * rc], [0.8, 0.72 * rc, 0.72 * rc, 0.72 * rc], [1, 0.66 * rc, 0.66 * rc, 0.66 * rc]],
      [`${s}_thigh`, `${s}_calf`, `${s}_foot`], 10, 12);
    if (plate) {
      const cop = dome(add(kn, [0, 0, 0.016 * H * lf]), () => [rc * 0.95, rc * 1.05, rc * 0.7], 0.1, 0.9);
      ctx.mesh.grid(part, { rows: 6, cols: 10, ...cop, rect: K(A, 24, 24, paint.knee), bones: [`${s}_thigh`, `${s}_calf`] });
    }
  }
  // Skirt: plate tassets, a leather or cloth kilt, or the robe's long skirt.
  const length = robe ? hipY - 0.012 * H : (style.skirt ?? (plate ? 0.19 : 0.17)) * H;
  const top = [0, hipY + 0.03 * H, 0.004 * H];
  const bottom = [0, top[1] - length, 0];
  const flare = style.flare ?? (robe ? 1.7 : plate ? 1.5 : 1.38);
  const sk = limb(bottom, top, [[0, w(0.076) * hipW * flare, w(0.058) * flare], [0.55, w(0.076) * hipW * 1.12, w(0.056) * 1.1], [1, w(0.06), w(0.046)]]);
  ctx.mesh.grid(part, {
    rows: robe ? 10 : 5, cols: 24, ...sk, inside: (s, t) => lerp(bottom, top, t),
    point: (s, t) => sk.point(s, mix(0, 1, t)),
    rect: K(A, 128, robe ? 80 : 40, paint.tasset),
    bones: robe ? ['pelvis', 'l_thigh', 'r_thigh', 'l_calf', 'r_calf'] : ['pelvis', 'l_thigh', 'r_thigh'],
  });
}

function build_gloves(ctx, item, look, paint) {
  const { r, P, H, lf } = ctx;
  const A = item.atlas, part = item.part;
  for (const s of ['l', 'r']) {
    const wr = P(`${s}_hand`), tip = P(`${s}_fingertip`), t1 = P(`${s}_thumb1`), t2 = P(`${s}_thumb2`);
    const hw = 0.023 * H * Math.sqrt(lf);
    const f = frame(wr, tip, [s === 'l' ? 1 : -1, 0, 0]);
    add_limb(ctx, part, A, 56, 48, paint.glove, lerp(wr, tip, -0.12), tip,
      [[0, 0.75 * hw, 0.6 * hw], [0.2, 0.95 * hw, 0.68 * hw], [0.55, 1.02 * hw, 0.66 * hw], [0.82, 0.9 * hw, 0.55 * hw], [0.95, 0.6 * hw, 0.42 * hw], [1, 0.25 * hw, 0.2 * hw]],
      [`${s}_forearm`, `${s}_hand`, `${s}_fingers1`], 9, 12, f.z);
    add_limb(ctx, part, A, 24, 24, paint.glove, lerp(t1, wr, 0.4), add(t2, [0, -0.01 * H, 0.004 * H]),
      [[0, 0.3 * hw, 0.3 * hw], [0.4, 0.34 * hw, 0.3 * hw], [1, 0.1 * hw, 0.1 * hw]], [`${s}_hand`, `${s}_thumb1`], 5, 8);
    const el = P(`${s}_forearm`);
    add_limb(ctx, part, A, 56, 24, paint.cuff, lerp(wr, el, 0.24), lerp(wr, el, -0.04),
      [[0, 1.25 * hw, 1.25 * hw], [0.8, 1.55 * hw, 1.55 * hw], [1, 1.35 * hw, 1.35 * hw]], [`${s}_forearm`, `${s}_hand`], 4, 14);
  }
}

function build_boots(ctx, item, look, paint) {
  const { P, H, lf } = ctx;
  const A = item.atlas, part = item.part;
  for (const s of ['l', 'r']) {
    const an = P(`${s}_foot`), te = P(`${s}_toe_end`), kn = P(`${s}_calf`);
    const fw = 0.03 * H * Math.sqrt(lf);
    const heel = [an[0], 0.02 * H, an[2] - 0.03 * H];
    const toe = [te[0], 0.014 * H, te[2] + 0.004 * H];
    // A shoe: flat sole, a high instep falling to a rounded toe, narrow heel.
    const side = profile([[0, 0.3 * fw], [0.1, 0.78 * fw], [0.5, 0.95 * fw], [0.82, 0.92 * fw], [0.96, 0.55 * fw], [1, 0.12 * fw]]);
    const top = profile([[0, 0.5 * fw], [0.1, 1.3 * fw], [0.4, 1.15 * fw], [0.75, 0.68 * fw], [0.96, 0.45 * fw], [1, 0.12 * fw]]);
    const foot = tube((t) => {
      const c = lerp(heel, toe, t);
      const low = 0.22 * fw;
      c[1] = low + 0.002 * H;
      return { c, x: [s === 'l' ? 1 : -1, 0, 0], z: [0, 1, 0], rx: side(t)[0], rz: low * Math.min(1, side(t)[0] / (0.5 * fw)), rzf: top(t)[0] };
    });
    ctx.mesh.grid(part, { rows: 10, cols: 12, ...foot, rect: K(A, 64, 48, paint.boot), bones: [`${s}_calf`, `${s}_foot`, `${s}_toe`] });
    const rc = 0.038 * H * lf;
    add_limb(ctx, part, A, 64, 48, paint.shaft, [an[0], 0.03 * H, an[2] - 0.006 * H], lerp(an, kn, 0.55),
      [[0, 0.95 * rc, 1.05 * rc], [0.5, 0.85 * rc, 0.85 * rc], [0.85, 0.95 * rc, 0.98 * rc], [1, 1.12 * rc, 1.15 * rc]],
      [`${s}_calf`, `${s}_foot`], 8, 12);
  }
}

// The head: skull with nose, brows, cheekbones and jaw shaped into the sphere, the face painted
// in the same (s, t) coordinates, ears (long for elves), tusks and a beard where the race has them.
export function head_frame(ctx) {
  const { r, P, H } = ctx;
  // A head a little larger than life, as the figure is seen small and from afar.
  const R = r.headR * H * (r.key.includes('Dwarf') ? 1 : 1.07);
  const C = add(P('head'), [0, 0.72 * R, 0.12 * R]);
  return { R, C, rx: (r.tusks ? 0.9 : r.key.includes('Dwarf') ? 0.9 : r.female ? 0.78 : 0.8) * R, ry: 1.1 * R, rz: 0.98 * R };
}

function build_head(ctx, item) {
  const { r, P, H, g } = ctx;
  const { R, C, rx, ry, rz } = head_frame(ctx);
  const A = item.atlas, part = item.part;
  const orc = r.tusks;
  const fem = r.female, dwarf = r.key.includes('Dwarf');
  // Per axis: x narrows into the jaw and at the temples, z carries the chin, the brow ridge,
  // the cheekbones, the eye sockets and the rounder back of the skull.
  const shape = dome(C, (s, t) => {
    const fs = s - 0.5;
    const front = Math.max(0, -Math.cos(2 * Math.PI * s)), back = Math.max(0, Math.cos(2 * Math.PI * s));
    const jaw = smooth(0.48, 0.12, t);
    let kx = 1 - jaw * (orc ? 0.06 : fem ? 0.3 : 0.22) - 0.05 * gauss((t - 0.62) / 0.08) * front;
    let ky = 1, kz = 1;
    kz -= jaw * 0.12 * (1 - front);
    kz += front * (orc ? 0.16 : fem ? 0.07 : 0.1) * gauss((t - 0.2) / 0.07) * gauss(fs / 0.09);
    kz += front * (orc ? 0.14 : 0.07) * gauss((t - 0.58) / 0.04) * gauss(fs / 0.14);
    for (const e of [-0.055, 0.055]) kz -= 0.07 * gauss((fs - e) / 0.03) * gauss((t - 0.515) / 0.03);
    for (const e of [-0.1, 0.1]) kz += (fem ? 0.05 : 0.04) * gauss((fs - e) / 0.04) * gauss((t - 0.45) / 0.05);
    kz += 0.05 * gauss(fs / 0.035) * gauss((t - 0.3) / 0.035);
    kz += 0.1 * back * smooth(0.3, 0.75, t);
    ky += 0.04 * back * smooth(0.5, 0.9, t);
    if (t < 0.12) ky *= 0.8 + 0.2 * t / 0.12;
    const k = orc ? 1 : 1;
    return [rx * kx * k, ry * ky * k, rz * kz * k];
  });
  // The face gets more of the image than the back of the head: the image coordinates crowd
  // toward the front (s = 0.5) and the eyes (t = 0.45), and the painter undoes the warp.
  const warp = (k, c) => {
    const f = (x) => x + (k * (Math.sin(2 * Math.PI * (x - c)) - Math.sin(-2 * Math.PI * c))) / (2 * Math.PI);
    const inv = (y) => {
      let x = y;
      for (let i = 0; i < 12; i++) x -= (f(x) - y) / (1 + k * Math.cos(2 * Math.PI * (x - c)));
      return x;
    };
    return { f, inv };
  };
  const ws = warp(0.65, 0.5), wt = warp(0.5, 0.45);
  const face = face_painter(r);
  const faceRect = K(A, 256, 176, (s, t, ...rest) => face(ws.inv(s), wt.inv(t), ...rest));
  const uvOf = (s, t) => [mix(faceRect[0], faceRect[2], ws.f(s)), mix(faceRect[1], faceRect[3], 1 - wt.f(t))];
  ctx.mesh.grid(part, { rows: 24, cols: 38, ...shape, rect: faceRect, uvOf, bones: ['head'] });
  ctx.headShape = shape;
  ctx.R = R;
  // The nose stands out of the face: a ridge from the bridge to a rounded tip with wings.
  const surf = (fs, t) => shape.point(fs + 0.5, t);
  const bridge = add(surf(0, 0.53), [0, 0, -0.06 * R]), tip = add(surf(0, 0.41), [0, -0.02 * R, (orc ? 0.1 : dwarf ? 0.17 : fem ? 0.11 : 0.14) * R]);
  const nw = (orc ? 1.5 : dwarf ? 1.3 : fem ? 0.85 : 1) * R;
  add_limb(ctx, part, A, 32, 32, (ss, tt, px, py) => shade(blend(r.skin, [r.skin[0], r.skin[1] * 0.8, r.skin[2] * 0.78], 0.35 * tt), 0.96 - 0.2 * Math.abs(ss - 0.5) ** 2),
    bridge, tip, [[0, 0.05 * nw, 0.05 * nw], [0.5, 0.07 * nw, 0.08 * nw], [0.86, 0.12 * nw, 0.11 * nw], [1, 0.08 * nw, 0.05 * nw]], ['head'], 6, 10, [0, 0, 1]);
  const neckTop = add(C, [0, -0.55 * R, -0.12 * R]);
  const nr = (fem ? 0.46 : 0.56) * R * (orc ? 1.3 : 1) * Math.sqrt(g);
  add_limb(ctx, part, A, 64, 32, skin(shade(r.skin, 0.92)), [0, P('neck')[1] - 0.015 * H, -0.006 * H], neckTop,
    [[0, 1.15 * nr, 1.0 * nr], [0.5, 0.95 * nr, 0.92 * nr], [1, 0.9 * nr, 0.9 * nr]], ['chest', 'neck', 'head'], 5, 14);
  // Ears: rounded shells for humans, orcs and dwarves, long swept points for elves.
  for (const dir of [1, -1]) {
    const base = add(C, [dir * rx * 0.9, -0.08 * R, -0.12 * R]);
    const elf = r.ear > 0;
    const tip = elf ? add(base, [dir * 0.55 * r.ear * R, 0.62 * r.ear * R, -0.5 * r.ear * R]) : add(base, [dir * 0.12 * R, 0.3 * R, -0.16 * R]);
    const lobe = add(base, [dir * 0.02 * R, -0.2 * R, 0]);
    const keys = elf ? [[0, 0.13 * R, 0.04 * R], [0.3, 0.2 * R, 0.05 * R], [0.7, 0.11 * R, 0.04 * R], [1, 0.01 * R, 0.01 * R]]
      : [[0, 0.1 * R, 0.04 * R], [0.3, 0.17 * R, 0.05 * R], [0.75, 0.15 * R, 0.045 * R], [1, 0.04 * R, 0.02 * R]];
    add_limb(ctx, part, A, 32, 24, ear_painter(r), lobe, tip, keys, ['head'], 6, 8, [dir, 0, 0.3]);
  }
  if (orc) {
    for (const dir of [1, -1]) {
      const base = add(C, [dir * 0.24 * R, -0.6 * R, 0.74 * R]);
      add_limb(ctx, part, A, 16, 16, () => [234, 224, 196], base, add(base, [dir * 0.05 * R, 0.32 * R, 0.08 * R]),
        [[0, 0.08 * R, 0.08 * R], [1, 0.005 * R, 0.005 * R]], ['head'], 4, 6);
    }
  }
  if (r.beard) {
    // A full beard: it lies on the cheeks and jaw from the sideburns down, leaves the mouth free
    // and falls in a broad wedge onto the chest.
    ctx.mesh.grid(part, {
      rows: 12, cols: 20,
      point: (s, t) => {
        const sa = mix(0.25, 0.75, s), side = Math.abs(sa - 0.5) / 0.25;
        const top = mix(0.285, 0.46, side ** 0.7);
        const on = (ht) => {
          const p = shape.point(sa, ht);
          return [C[0] + (p[0] - C[0]) * 1.06, C[1] + (p[1] - C[1]) * 1.06, C[2] + (p[2] - C[2]) * 1.06 + 0.03 * R];
        };
        if (t >= 0.4) return on(mix(0.06, top, (t - 0.4) / 0.6));
        const p0 = on(0.06), f = (0.4 - t) / 0.4;
        const narrow = mix(1, 0.3, f ** 1.3);
        return [C[0] + (p0[0] - C[0]) * narrow, p0[1] - f * 1.5 * R, p0[2] + f * (0.3 - 0.15 * f) * R + 0.08 * R * Math.sin(Math.PI * f)];
      },
      inside: (s, t) => add(C, [0, t < 0.4 ? -1.2 * R : -0.3 * R, -0.3 * R]),
      rect: K(A, 96, 80, hair({ base: r.hair, tips: 0.12, locks: 9, seed: 41 })), bones: ['head'],
    });
  }
}

function ear_painter(r) {
  return (s, t) => shade(r.skin, 0.8 + 0.2 * t + 0.1 * Math.sin(s * 6.28));
}

function face_painter(r) {
  const sk = r.skin, hairC = r.hair;
  return (s, t, px, py) => {
    const fs = s - 0.5;
    let c = shade(sk, 0.94 + noise(px * 0.15, py * 0.15, 51) * 0.08);
    const front = Math.max(0, -Math.cos(2 * Math.PI * s));
    c = shade(c, 0.82 + 0.18 * front);
    for (const e of [-0.09, 0.09]) c = blend(c, [sk[0] * 1.05, sk[1] * 0.8, sk[2] * 0.8], 0.25 * gauss((fs - e) / 0.04) * gauss((t - 0.4) / 0.05));
    // Nose shading and nostrils.
    for (const e of [-0.022, 0.022]) c = shade(c, 1 - 0.16 * gauss((fs - e) / 0.01) * gauss((t - 0.43) / 0.05));
    for (const e of [-0.013, 0.013]) c = shade(c, 1 - 0.45 * gauss((fs - e) / 0.006) * gauss((t - 0.395) / 0.008));
    // Eyes: almond-shaped between the lids, the iris half under the upper lid, lashes along it,
    // a crease above and a soft shadow in the socket.
    for (const e of [-0.055, 0.055]) {
      const dx = (fs - e) / 0.034, dy = (t - 0.515) / 0.023;
      const ax = Math.abs(dx), tilt = 0.12 * dx * Math.sign(e);
      c = shade(c, 1 - 0.2 * gauss(Math.hypot(dx * 0.7, (dy - 0.3) * 0.45)));
      const up = 0.95 * (1 - ax * ax) + tilt, low = -0.7 * (1 - ax * ax) + tilt * 0.5;
      if (ax < 1 && dy < up && dy > low) {
        const lid = clamp01((up - dy) / 0.5);
        c = shade([236, 228, 220], 0.72 + 0.28 * lid);
        const ix = dx * 1.9, iy = dy - 0.05;
        const id = Math.hypot(ix, iy);
        if (id < 0.95) c = shade(r.eyes, (0.6 + 0.5 * (1 - id)) * (0.75 + 0.25 * lid));
        if (id < 0.95 && id > 0.8) c = shade(r.eyes, 0.45);
        if (id < 0.4) c = [14, 10, 10];
        if (Math.hypot(ix + 0.3, iy - 0.35) < 0.2) c = [252, 252, 252];
      }
      const lash = dy - up;
      const lashes = r.female ? 0.42 + 0.3 * Math.max(0, dx * Math.sign(e)) : 0.28 + 0.15 * Math.max(0, dx * Math.sign(e));
      if (ax < (r.female ? 1.2 : 1.12) && lash > -0.12 && lash < lashes) c = shade(r.female ? [40, 28, 26] : hairC, r.female ? 1 : 0.22);
      if (ax < 0.9 && Math.abs(dy - low + 0.1) < 0.1) c = shade(c, 0.86);
      if (ax < 0.95 && Math.abs(dy - (up + 0.75)) < 0.12) c = shade(c, 0.88);
      // Brows.
      const by = (t - 0.582 - 0.012 * Math.cos(dx * 1.3) + 0.004 * dx * Math.sign(e)) / (0.008 * (1.2 - 0.5 * Math.abs(dx - 0.3 * Math.sign(e))));
      if (Math.abs(by) < 1 && Math.abs(dx) < 1.2) c = shade(hairC, r.key.includes('DarkElf') ? 0.95 : 0.6);
    }
    // Mouth: a parting line that curves up at the corners, a bow-shaped upper lip, a fuller lower
    // one with a highlight, and the shadow under it.
    const my = (t - 0.315) / 0.015, mx = fs / 0.054;
    if (Math.abs(mx) < 1) {
      const line = -0.35 * mx * mx + 0.1;
      const w = 1 - mx * mx;
      const upper = 1.1 * w * (1 - 0.35 * gauss(mx / 0.18)) + 0.25 * gauss((Math.abs(mx) - 0.22) / 0.12);
      if (Math.abs(my - line) < 0.22 + 0.1 * w) c = shade(r.lips, 0.42);
      else if (my > line && my - line < upper) c = blend(c, shade(r.lips, 0.88), smooth(0, 0.25, w));
      else if (my < line && line - my < 1.5 * w) c = blend(c, shade(r.lips, 1.02 + 0.12 * gauss((my - line + 0.7) / 0.25) * gauss(mx / 0.4)), smooth(0, 0.25, w));
    }
    for (const side of [-1, 1]) c = shade(c, 1 - 0.18 * gauss((fs - side * 0.054) / 0.006) * gauss((t - 0.318) / 0.01));
    c = shade(c, 1 - 0.12 * gauss(fs / 0.03) * gauss((t - 0.255) / 0.02));
    // Freckles across the nose and cheeks of the fair-skinned dwarf women.
    if (r.key === 'FDwarf' && Math.abs(fs) < 0.12 && Math.abs(t - 0.44) < 0.05 && noise(px * 0.9, py * 0.9, 57) > 0.78) c = shade(c, 0.82);
    // Scalp and hairline.
    const hairline = mix(0.56, 0.74, front);
    const h = smooth(hairline - 0.02, hairline + 0.03, t);
    if (h > 0) c = blend(c, shade(hairC, 0.7 + 0.3 * noise(s * 90, t * 20, 52)), h * (r.hairStyle === 'mohawk' ? 0.3 : 1));
    if (r.beard && t < 0.37) c = blend(c, shade(hairC, 0.75 + 0.35 * noise(s * 140, t * 10, 53)), smooth(0.37, 0.3, t) * smooth(0.35, 0.2, Math.abs(fs)));
    return c;
  };
}

// Hair sits on the head as a cap from the hairline up, with a tail, a sheet down the back,
// braids or a crest depending on the style.
function cap_surface(ctx, inflate, hairline, nape) {
  const { C } = head_frame(ctx);
  // The hairline dips into a side-swept fringe over one brow.
  const fringe = ctx.r.female || ctx.r.ear ? 0.06 : 0;
  const tmin = (s) => mix(nape, hairline, (1 - Math.cos(2 * Math.PI * s)) / 2) - fringe * gauss((s - 0.56) / 0.05);
  return {
    point(s, t) {
      const tt = mix(tmin(s), 1, t);
      const a = 2 * Math.PI * s;
      const p = ctx.headShape.point(s, tt);
      const back = Math.max(0, Math.cos(a));
      // Thin at the hairline so the edge lies on the skin, fuller over the crown.
      const k = 1 + (inflate - 1) * smooth(0, 0.35, t) * (1 + 0.5 * back * (1 - t)) + 0.012 + 0.02 * Math.sin(a * 11 + t * 4) * (1 - t) * smooth(0, 0.2, t);
      return [C[0] + (p[0] - C[0]) * k, C[1] + (p[1] - C[1]) * k + 0.04 * ctx.R * smooth(0.3, 1, t), C[2] + (p[2] - C[2]) * k];
    },
    inside: () => C,
  };
}

function build_hair(ctx, items) {
  const { r, H } = ctx;
  const { R, C } = head_frame(ctx);
  const main = items[0], extra = items[1] ?? items[0];
  const paint = (o) => hair({ base: r.hair, sheen: 0.7, seed: 61, ...o });
  const female = r.female;
  const cap = cap_surface(ctx, 1.09, female || r.ear ? 0.7 : 0.74, r.hairStyle === 'mohawk' ? 0.5 : 0.3);
  // A crest leaves the sides of the head shaved: the cap keeps only a strip along the middle.
  const capPaint = paint({ tips: 0.25 });
  const shaved = r.hairStyle === 'mohawk' ? (s, ...rest) => (Math.abs(Math.sin(2 * Math.PI * s)) > 0.32 ? [0, 0, 0, 0] : capPaint(s, ...rest)) : capPaint;
  ctx.mesh.grid(main.part, { rows: 10, cols: 28, ...cap, rect: K(main.atlas, 256, 96, shaved), bones: ['head'] });
  const style = r.hairStyle;
  const back = (len, width, part, atlas, bones = ['head', 'ponytail']) => {
    const top = add(C, [0, 0.35 * R, -0.3 * R]);
    const bottom = add(C, [0, -len * R, -0.95 * R]);
    ctx.mesh.grid(part, {
      rows: 10, cols: 16,
      point: (s, t) => {
        const c = lerp(bottom, top, t);
        const a = (s - 0.5) * Math.PI * 1.45;
        const rad = mix(width * 0.85, 1.1, t) * R;
        return [c[0] + Math.sin(a) * rad * 0.95, c[1], c[2] - Math.cos(a) * rad * 0.75 * mix(0.6, 1, t)];
      },
      inside: (s, t) => add(lerp(bottom, top, t), [0, 0, 0.3 * R]),
      rect: K(atlas, 128, 128, paint({ tips: 0.3 })), bones,
    });
  };
  const tail = (from, to, radius, part, atlas, bumps = 0) => {
    add_limb(ctx, part, atlas, 48, 128, paint({ tips: 0.18 }), to, from,
      [[0, 0.1 * radius, 0.1 * radius], [0.2, 0.7 * radius, 0.7 * radius], [0.7, radius, radius], [0.9, 0.9 * radius, 0.9 * radius], [1, 0.5 * radius, 0.5 * radius]].map(
        ([t, a, b]) => [t, a * (1 + bumps * 0.25 * Math.sin(t * Math.PI * 10)), b * (1 + bumps * 0.25 * Math.sin(t * Math.PI * 10))]),
      ['head', 'ponytail'], 12, 10);
  };
  if (style === 'tied') tail(add(C, [0, 0.25 * R, -0.95 * R]), add(C, [0, -1.5 * R, -1.25 * R]), 0.22 * R, extra.part, extra.atlas);
  if (style === 'ponytail') tail(add(C, [0, 0.55 * R, -0.95 * R]), add(C, [0, -3.3 * R, -1.4 * R]), 0.3 * R, extra.part, extra.atlas);
  const locks = (len, part, atlas) => {
    for (const dir of [1, -1]) tail(add(C, [dir * 0.88 * R, 0.1 * R, 0.2 * R]), add(C, [dir * 1.05 * R, -len * R, 0.28 * R]), 0.2 * R, part, atlas);
  };
  if (style === 'long') {
    back(2.6, 0.9, extra.part, extra.atlas);
    locks(1.6, extra.part, extra.atlas);
  }
  if (style === 'flowing') {
    back(3.6, 1.0, extra.part, extra.atlas);
    locks(2.6, extra.part, extra.atlas);
  }
  if (style === 'braid') {
    back(1.2, 0.95, main.part, main.atlas);
    tail(add(C, [0, -0.4 * R, -1.0 * R]), add(C, [0, -4.2 * R, -1.3 * R]), 0.26 * R, extra.part, extra.atlas, 1);
  }
  if (style === 'twinBraids') {
    for (const dir of [1, -1]) tail(add(C, [dir * 0.85 * R, -0.2 * R, -0.3 * R]), add(C, [dir * 1.15 * R, -2.6 * R, 0.35 * R]), 0.24 * R, extra.part, extra.atlas, 1);
  }
  if (style === 'mohawk') {
    const { rx, ry, rz } = head_frame(ctx);
    ctx.mesh.grid(extra.part, {
      rows: 8, cols: 8,
      point: (s, t) => {
        const phi = mix(3.4, 1.0, t);
        const a = (s - 0.5) * 2 * Math.PI;
        const base = [C[0], C[1] + Math.sin(phi) * ry * 1.02, C[2] + Math.cos(phi) * rz * 1.02];
        const up = [0, Math.sin(phi), Math.cos(phi)];
        const h = 0.42 * R * Math.sin(Math.PI * Math.min(1, t * 1.05)) * (0.5 + 0.5 * Math.max(0, Math.cos(a)));
        return [base[0] + Math.sin(a) * 0.14 * R, base[1] + up[1] * h, base[2] + up[2] * h];
      },
      inside: (s, t) => C,
      rect: K(extra.atlas, 96, 48, paint({ tips: 0 })), bones: ['head'],
    });
  }
  void H;
  void female;
}

function build_hair_fit(ctx, item) {
  const cap = cap_surface(ctx, 1.04, 0.7, 0.28);
  const shorter = { point: (s, t) => cap.point(s, t * 0.8), inside: cap.inside };
  ctx.mesh.grid(item.part, { rows: 5, cols: 24, ...shorter, rect: K(item.atlas, 128, 32, hair({ base: ctx.r.hair, tips: 0.35, seed: 62 })), bones: ['head'] });
}

// The three hats share one shape: a fur cap, a wide-brimmed travelling hat and a gilt circlet,
// each in its own part of the image. Each hat's image paints its own part and leaves the other
// two transparent, so the shared shape shows one hat per image.
const HATS = [
  { fur: [92, 62, 44], felt: [150, 34, 36] },
  { felt: [62, 50, 42], band: [150, 112, 60] },
  { gold: [190, 138, 40], gem: [30, 110, 200] },
];

export function hat_images() {
  return HATS.map(() => new Atlas(256, { alpha: true, fill: [0, 0, 0, 0] }));
}

function build_hat(ctx, part, atlases) {
  const { C, rx, ry, rz, R } = head_frame(ctx);
  // Reserves the same rectangle in every hat image: hat k paints it only for its own piece.
  const rect = (w, h, owner, paint) => atlases.map((a, k) => a.reserve(w - 12, h - 12, k === owner ? paint : () => [0, 0, 0, 0], 6))[0];
  const shell = (k, lift = 0, flat = 1) => (s, tt) => {
    const phi = Math.PI * (1 - tt), a = 2 * Math.PI * s;
    const d = [Math.sin(phi) * Math.sin(a), Math.cos(phi), -Math.sin(phi) * Math.cos(a)];
    return [C[0] + d[0] * rx * k, C[1] + d[1] * ry * k * flat + lift, C[2] + d[2] * rz * k + 0.04 * R];
  };
  const grid = (rows, cols, point, rectArea, inside = () => C) => ctx.mesh.grid(part, { rows, cols, point, inside, rect: rectArea, bones: ['head'] });

  // Fur cap: a tall, soft crown of fur over a felt top.
  const F = HATS[0];
  const fur = (o) => (s, t, px, py) => {
    const strand = noise(px * 0.9, py * 0.22, 71), tuft = noise(px * 0.2, py * 0.2, 72);
    return shade(o, 0.62 + strand * 0.45 + tuft * 0.2);
  };
  const capPoint = shell(1.2);
  grid(10, 28, (s, t) => {
    const p = capPoint(s, mix(0.6, 0.86, t));
    const puff = 1 + 0.05 * Math.sin(s * Math.PI * 22 + t * 3) * Math.sin(Math.PI * t);
    return [C[0] + (p[0] - C[0]) * puff, p[1] + 0.2 * R * t, C[2] + (p[2] - C[2]) * puff];
  }, rect(256, 64, 0, fur(F.fur)));
  grid(6, 20, (s, t) => {
    const p = capPoint(s, mix(0.86, 1, t));
    const k = mix(0.92, 0.55, t);
    return [C[0] + (p[0] - C[0]) * k, p[1] + 0.2 * R, C[2] + (p[2] - C[2]) * k];
  }, rect(128, 32, 0, (s, t, px, py) => {
    const seam = Math.abs(((s * 4) % 1) - 0.5) < 0.04 ? 0.7 : 1;
    return shade(F.felt, seam * (0.85 + noise(px * 0.5, py * 0.5, 73) * 0.2));
  }));

  // Travelling hat: a brim that dips at the front, a pinched crown and a leather band.
  const T = HATS[1];
  const felt = (s, t, px, py) => shade(T.felt, 0.78 + noise(px * 0.25, py * 0.25, 74) * 0.22 + 0.12 * t);
  const brimY = C[1] + 0.42 * ry;
  grid(4, 36, (s, t) => {
    const a = 2 * Math.PI * s;
    const r = mix(1.02, 1.95, t);
    const dip = -0.22 * R * t * t * Math.max(0, -Math.cos(a)) + 0.1 * R * t * t * Math.abs(Math.sin(a));
    return [C[0] + Math.sin(a) * rx * r, brimY + dip, C[2] - Math.cos(a) * rz * r + 0.04 * R];
  }, rect(256, 40, 1, (s, t, px, py) => (t > 0.9 ? shade(T.felt, 0.6) : felt(s, t, px, py))), () => add(C, [0, 0.4 * ry - 2 * R, 0]));
  grid(8, 28, (s, t) => {
    const a = 2 * Math.PI * s;
    const r = mix(1.03, 0.82, t * t) * (1 - 0.1 * Math.max(0, Math.cos(a * 2)) * t);
    const y = brimY + t * 1.05 * R - 0.18 * R * Math.max(0, Math.cos(a)) * t * t * 0 - 0.14 * R * gauss(Math.sin(a) / 0.3) * t ** 3;
    return [C[0] + Math.sin(a) * rx * r, y, C[2] - Math.cos(a) * rz * r * 0.95 + 0.04 * R];
  }, rect(256, 72, 1, (s, t, px, py) => (t < 0.22 ? shade(T.band, t < 0.04 || t > 0.18 ? 0.65 : 0.95 + noise(px, py, 75) * 0.1) : felt(s, t, px, py))), () => add(C, [0, 0.6 * ry, 0]));
  grid(4, 20, (s, t) => {
    const a = 2 * Math.PI * s;
    const r = 0.82 * (1 - t);
    const y = brimY + 1.05 * R - 0.14 * R * gauss(Math.sin(a) / 0.3) + 0.04 * R * t;
    return [C[0] + Math.sin(a) * rx * r, y, C[2] - Math.cos(a) * rz * r * 0.95 + 0.04 * R];
  }, rect(128, 24, 1, felt), () => add(C, [0, -R, 0]));

  // Circlet: a gilt band across the brow, pointed at the front, with a stone.
  const G = HATS[2];
  const circ = (s, t) => {
    const a = 2 * Math.PI * s;
    const front = Math.max(0, -Math.cos(a));
    const tt = mix(0.6, 0.64, t) + 0.05 * front ** 6 * t;
    const p = shell(1.06)(s, tt);
    return p;
  };
  grid(3, 48, circ, rect(256, 24, 2, (s, t, px, py) => {
    const front = Math.abs(s - 0.5);
    const edge = t < 0.15 || t > 0.85;
    let c = shade(G.gold, (edge ? 0.7 : 1.05) + 0.12 * Math.sin(s * Math.PI * 96) + noise(px, py, 76) * 0.1);
    const gem = Math.hypot(front / 0.016, (t - 0.55) / 0.28);
    if (gem < 1) c = shade(G.gem, 1.3 - 0.6 * gem);
    return c;
  }));
}
