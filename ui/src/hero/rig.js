// Posing and skinning: blends clip samples into each joint's local transform, composes the
// joints' model-space matrices and skins the vertices of the current outfit on the processor.

// Joints of the upper body: the rest (root, pelvis, spine and everything from 38 on) keeps the
// idle clip's first key while idle clips play.
export const UPPER_FIRST = 3;
export const UPPER_END = 38;
const IDLE_IN = 0.52, IDLE_OUT = 0.64, GESTURE_FADE = 0.32;

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
const ease = (w) => w * w * (3 - 2 * w);

export function make_rig(THREE, model, { position, normal, joints, weights }) {
  const { bones, clips } = model;
  const qa = new THREE.Quaternion(), qb = new THREE.Quaternion();
  const ta = new THREE.Vector3(), tb = new THREE.Vector3();
  const one = new THREE.Vector3(1, 1, 1);
  const skins = new Float32Array(bones.length * 16);
  let selection = null;

  function sample_clip(clip, time, w, upperOnly = false) {
    const u = Math.min(clip.last, Math.max(0, (time / clip.seconds) * clip.last));
    const a = Math.floor(u);
    const b = Math.min(clip.last, a + 1);
    const f = u - a;
    const first = upperOnly ? UPPER_FIRST : 0;
    const end = upperOnly ? UPPER_END : bones.length;
    for (let k = first; k < end && k < bones.length; k++) {
      const rot = clip.tracks[2 * k], tra = clip.tracks[2 * k + 1];
      qa.fromArray(rot, a * 4);
      qb.fromArray(rot, b * 4);
      qa.slerp(qb, f);
      ta.fromArray(tra, a * 3);
      tb.fromArray(tra, b * 3);
      ta.lerp(tb, f);
      const bone = bones[k];
      if (w === 1) {
        bone.q.copy(qa);
        bone.pos.copy(ta);
      } else {
        bone.pos.lerp(ta, w);
        bone.q.slerp(qa, w);
      }
    }
  }

  function pose(t, g = 0, tg = 0, wg = 1, i = 0, ti = 0) {
    const idle = clips[0];
    sample_clip(idle, 0, 1);
    sample_clip(idle, t % idle.seconds, 1, true);
    if (i) {
      const len = clips[i].seconds;
      const w = clamp01(Math.min(ti / IDLE_IN, (len - ti) / IDLE_OUT));
      sample_clip(clips[i], ti, ease(w), true);
    }
    if (g > 0) {
      const len = clips[g].seconds;
      const w = clamp01(Math.min(tg / GESTURE_FADE, (len - tg) / GESTURE_FADE));
      sample_clip(clips[g], tg, ease(w) * wg);
    }
    for (let k = 0; k < bones.length; k++) {
      const bone = bones[k];
      bone.mat.compose(bone.pos, bone.q, one);
      if (bone.parent >= 0) bone.mat.premultiply(bones[bone.parent].mat);
      bone.skin.multiplyMatrices(bone.mat, bone.inv);
      skins.set(bone.skin.elements, k * 16);
    }
    skin_vertices();
  }

  function skin_vertices() {
    const out = model.positions, nout = model.normals;
    const count = selection ? selection.length : position.length / 3;
    for (let n = 0; n < count; n++) {
      const v = selection ? selection[n] : n;
      const p = v * 3, q = v * 4;
      const x = position[p], y = position[p + 1], z = position[p + 2];
      const nx = normal[p], ny = normal[p + 1], nz = normal[p + 2];
      let ox = 0, oy = 0, oz = 0, mx = 0, my = 0, mz = 0;
      for (let c = 0; c < 4; c++) {
        const w = weights[q + c];
        if (w === 0) continue;
        const m = joints[q + c] * 16;
        const e = skins;
        ox += w * (e[m] * x + e[m + 4] * y + e[m + 8] * z + e[m + 12]);
        oy += w * (e[m + 1] * x + e[m + 5] * y + e[m + 9] * z + e[m + 13]);
        oz += w * (e[m + 2] * x + e[m + 6] * y + e[m + 10] * z + e[m + 14]);
        mx += w * (e[m] * nx + e[m + 4] * ny + e[m + 8] * nz);
        my += w * (e[m + 1] * nx + e[m + 5] * ny + e[m + 9] * nz);
        mz += w * (e[m + 2] * nx + e[m + 6] * ny + e[m + 10] * nz);
      }
      out[p] = ox;
      out[p + 1] = oy;
      out[p + 2] = oz;
      nout[p] = mx;
      nout[p + 1] = my;
      nout[p + 2] = mz;
    }
  }

  function select(outfit) {
    const seen = new Uint8Array(position.length / 3);
    const order = [];
    for (const face of outfit.faces) {
      for (let k = 0; k < face.length; k++) {
        const v = face[k];
        if (!seen[v]) {
          seen[v] = 1;
          order.push(v);
        }
      }
    }
    selection = Uint32Array.from(order);
    model.look = outfit;
  }

  return { select, pose, sample_clip };
}
