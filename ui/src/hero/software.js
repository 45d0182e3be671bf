// The software renderer: the same projection, light terms and tone curve as the WebGL view,
// lit per vertex, textures point-sampled, one depth buffer, no antialiasing.
import { ENCHANTED, bolt_pan, item_exposure, item_opaque, item_shine, snow_drift } from './shading.js';


export function make_software_renderer(model, images, width, height, figure = height) {
  const depth = new Float32Array(width * height);
  const colour = new Uint8ClampedArray(width * height * 4);
  const count = model.positions.length / 3;
  const vert = new Float32Array(count * 6);
  // Only the vertices of the drawn look are projected and lit.
  const lists = new Map();
  const vertices_of = (look) => {
    if (!lists.has(look)) {
      const seen = new Uint8Array(count);
      for (const faces of look.faces) for (const v of faces) seen[v] = 1;
      lists.set(look, Uint32Array.from(seen.keys()).filter((v) => seen[v]));
    }
    return lists.get(look);
  };
  const cx = width / 2, baseY = height / 2 + figure * 0.426;
  // Pixels outside the boxes of the triangles drawn last are still clear, so only those boxes'
  // union is cleared for the next frame, and only it and the new one can differ between frames.
  let drawn = null, dirty = null;
  const clear = () => {
    if (!drawn) return;
    const [bx0, by0, bx1, by1] = drawn;
    for (let y = by0; y <= by1; y++) {
      colour.fill(0, (y * width + bx0) * 4, (y * width + bx1 + 1) * 4);
      depth.fill(-1000, y * width + bx0, y * width + bx1 + 1);
    }
  };
  depth.fill(-1000);

  function render(angle, scale = 1, glint = [1, 0.69, 0.29], time = 0) {
    clear();
    const before = drawn;
    let mx0 = width, my0 = height, mx1 = -1, my1 = -1;
    const look = model.look;
    const cos = Math.cos(angle), sin = Math.sin(angle);
    const unit = figure * 1.79 * scale;
    const P = model.positions, N = model.normals, UV = model.uv;
    const used = vertices_of(look);
    for (let n = 0; n < used.length; n++) {
      const v = used[n];
      const p = v * 3;
      const x = P[p], y = P[p + 1], z = P[p + 2];
      const X = x * cos + z * sin, Z = -x * sin + z * cos;
      const nx0 = N[p], ny = N[p + 1], nz0 = N[p + 2];
      const nx = nx0 * cos + nz0 * sin, nz = -nx0 * sin + nz0 * cos;
      const o = v * 6;
      vert[o] = cx + X * unit;
      vert[o + 1] = baseY - (y - 0.118 * Z) * unit;
      vert[o + 2] = Z + 0.118 * y;
      const key = Math.max(0, -0.51 * nx + 0.69 * ny + 0.52 * nz);
      vert[o + 3] = 0.69 + 0.86 * key + 0.26 * Math.max(0, nz) + 0.19 * Math.max(0, nx);
      const edge = Math.max(0, 1 - Math.abs(nz));
      const back = Math.max(0, 0.86 * nx + 0.46 * ny - 0.22 * nz);
      vert[o + 4] = edge ** 2.6 * (0.3 + 0.7 * Math.max(0, nx)) + 0.55 * back * back * back;
      vert[o + 5] = Math.max(0, -0.33 * nx + 0.41 * ny + 0.851 * nz) ** 25 * 0.52;
    }
    const [panU, panV] = bolt_pan(time);
    const [snowU, snowV] = snow_drift(time);
    const bolt = images[model.electric], snow = images[model.snow];
    const gr = glint[0] * 170, gg = glint[1] * 170, gb = glint[2] * 170;
    const enchanted = ENCHANTED.has(look.name);
    const hatItem = look.hat ? look.faces.length - 1 : -1;

    // Both faces of every triangle are drawn, the ones facing the viewer first: what lies behind
    // them then mostly fails the depth test before it is shaded. The picture is the same in any
    // order (the nearer fragment wins), short of two fragments at exactly the same depth.
    for (let pass = 0; pass < 2; pass++) look.faces.forEach((faces, item) => {
      const img = images[look.materials[item]];
      if (!img) return;
      const tw = img.width, th = img.height, tex = img.data;
      const opaque = item_opaque(model, look, item);
      const exposure = item_exposure(look.name, item), shine = item_shine(item);
      const er = 1.07 * exposure, eb = 0.96 * exposure;
      const sr = 176 * shine, sg = 157 * shine, sb = 139 * shine;
      const isHat = item === hatItem && snow;
      const lightning = enchanted && item <= 3 && bolt;
      for (let f = 0; f + 2 < faces.length; f += 3) {
        const a = faces[f] * 6, b = faces[f + 1] * 6, c = faces[f + 2] * 6;
        const ax = vert[a], ay = vert[a + 1], bx = vert[b], by = vert[b + 1], qx = vert[c], qy = vert[c + 1];
        const area = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
        if (Math.abs(area) < 0.001) continue;
        // on the screen (y downwards) a positive area turns away from the viewer
        if (area > 0 !== (pass === 1)) continue;
        let x0 = Math.ceil(Math.min(ax, bx, qx)), x1 = Math.floor(Math.max(ax, bx, qx));
        let y0 = Math.ceil(Math.min(ay, by, qy)), y1 = Math.floor(Math.max(ay, by, qy));
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > width - 1) x1 = width - 1;
        if (y1 > height - 1) y1 = height - 1;
        if (x0 > x1 || y0 > y1) continue;
        if (x0 < mx0) mx0 = x0;
        if (y0 < my0) my0 = y0;
        if (x1 > mx1) mx1 = x1;
        if (y1 > my1) my1 = y1;
        const inv = 1 / area;
        // Barycentric weights of a (wa), b (wb) and c (wc) step linearly across the box.
        const dax = (by - qy) * inv, day = (qx - bx) * inv;
        const dbx = (qy - ay) * inv, dby = (ax - qx) * inv;
        const wa0 = ((bx - x0) * (qy - y0) - (by - y0) * (qx - x0)) * inv;
        const wb0 = ((qx - x0) * (ay - y0) - (qy - y0) * (ax - x0)) * inv;
        const va = faces[f] * 2, vb = faces[f + 1] * 2, vc = faces[f + 2] * 2;
        const ua = UV[va], ub = UV[vb], uc = UV[vc], ta = UV[va + 1], tb = UV[vb + 1], tc = UV[vc + 1];
        const za = vert[a + 2], zb = vert[b + 2], zc = vert[c + 2];
        const dcx = -dax - dbx;
        for (let y = y0; y <= y1; y++) {
          const ra = wa0 + day * (y - y0), rb = wb0 + dby * (y - y0), rc = 1 - ra - rb;
          // The span of this row where no weight is clearly negative; the exact test below decides.
          let lo = 0, hi = x1 - x0;
          for (let k = 0; k < 3; k++) {
            const w = k === 0 ? ra : k === 1 ? rb : rc, d = k === 0 ? dax : k === 1 ? dbx : dcx;
            if (d > 1e-12) lo = Math.max(lo, Math.floor((-0.00001 - w) / d) - 1);
            else if (d < -1e-12) hi = Math.min(hi, Math.ceil((-0.00001 - w) / d) + 1);
            else if (w < -0.00001) hi = -1;
          }
          let wa = ra + dax * lo, wb = rb + dbx * lo;
          for (let x = x0 + lo; x <= x0 + hi; x++, wa += dax, wb += dbx) {
            const wc = 1 - wa - wb;
            if (wa < -0.00001 || wb < -0.00001 || wc < -0.00001) continue;
            const pix = y * width + x;
            const z = wa * za + wb * zb + wc * zc;
            if (!(z > depth[pix])) continue;
            const u = wa * ua + wb * ub + wc * uc, v = wa * ta + wb * tb + wc * tc;
            // Truncation equals flooring here: negative coordinates clamp to 0 either way.
            let tx = (u * tw) | 0, ty = (v * th) | 0;
            if (tx < 0) tx = 0; else if (tx >= tw) tx = tw - 1;
            if (ty < 0) ty = 0; else if (ty >= th) ty = th - 1;
            const t = (ty * tw + tx) * 4;
            const alpha = tex[t + 3];
            if (alpha < 80 && !opaque) continue;
            depth[pix] = z;
            const light = wa * vert[a + 3] + wb * vert[b + 3] + wc * vert[c + 3];
            const rim = wa * vert[a + 4] + wb * vert[b + 4] + wc * vert[c + 4];
            const hi = wa * vert[a + 5] + wb * vert[b + 5] + wc * vert[c + 5];
            let r = tex[t], g = tex[t + 1], bl = tex[t + 2];
            let xr = 0, xg = 0, xb = 0;
            if (isHat) {
              const lum = 0.48 * (0.213 * r + 0.715 * g + 0.072 * bl);
              r = 0.52 * r + lum;
              g = 0.52 * g + lum;
              bl = 0.52 * bl + lum;
              const su = u + snowU, sv = v + snowV;
              const s = texel_at(snow, su - Math.floor(su), sv - Math.floor(sv));
              xr = snow.data[s] * 1.08;
              xg = snow.data[s + 1] * 1.12;
              xb = snow.data[s + 2] * 1.2;
            } else if (lightning) {
              const bu = u + panU, bv = v + panV;
              const s = texel_at(bolt, bu - Math.floor(bu), bv - Math.floor(bv));
              const k = bolt.data[s + 3] * 0.0056 * alpha / 255;
              xr = bolt.data[s] * k;
              xg = bolt.data[s + 1] * k;
              xb = bolt.data[s + 2] * k;
            }
            const o = pix * 4;
            // tone_map, written out for speed.
            const cr = r * light * er + gr * rim + hi * sr + xr;
            const cg = g * light * exposure + gg * rim + hi * sg + xg;
            const cb = bl * light * eb + gb * rim + hi * sb + xb;
            colour[o] = cr <= 184 ? cr : 255 - 5041 / (cr - 113);
            colour[o + 1] = cg <= 184 ? cg : 255 - 5041 / (cg - 113);
            colour[o + 2] = cb <= 184 ? cb : 255 - 5041 / (cb - 113);
            colour[o + 3] = 255;
          }
        }
      }
    });
    drawn = mx1 < 0 ? null : [mx0, my0, mx1, my1];
    const union = before && drawn
      ? [Math.min(before[0], drawn[0]), Math.min(before[1], drawn[1]), Math.max(before[2], drawn[2]), Math.max(before[3], drawn[3])]
      : before ?? drawn;
    dirty = union && [union[0], union[1], union[2] - union[0] + 1, union[3] - union[1] + 1];
    return colour;
  }
  // The rectangle [x, y, width, height] outside which the last frame equals the one before it
  // (none when both are empty): what a caller has to put on its canvas.
  render.dirty = () => dirty;
  return render;
}

// Index of the texel at coordinates already wrapped to their fractional parts (tiling images).
function texel_at(img, fu, fv) {
  const x = Math.min(img.width - 1, (fu * img.width) | 0), y = Math.min(img.height - 1, (fv * img.height) | 0);
  return (y * img.width + x) * 4;
}
