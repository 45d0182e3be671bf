// The twelve animation clips. Each clip is a function of normalised time u (0 … 1) giving
// rotation offsets (about x, y, z, radians) per anatomical joint and an offset of the pelvis;
// left and right mirror through `both`. Gestures ease in and out of the rest pose.
import { quat_euler, quat_normalize, smooth } from './vec.mjs';

export const CLIPS = [
  ['Wait_Hand', 3.333, 11], ['Social_SpWait01', 3.0, 10], ['Social_SpWait02', 2.167, 14], ['Social_bow', 3.833, 24],
  ['Social_victory', 3.65, 74], ['Social_dance', 3.533, 54], ['Social_clap', 3.0, 46], ['Social_waiting_a', 4.0, 49],
  ['Social_yes', 3.333, 41], ['Social_no', 3.333, 41], ['Social_laugh', 3.333, 41], ['Social_nod', 2.333, 36],
];

const TAU = Math.PI * 2;
const env = (u, a = 0.14, b = 0.14) => smooth(0, a, u) * smooth(1, 1 - b, u);

class Pose {
  constructor() {
    this.rot = new Map();
    this.lift = [0, 0, 0];
  }
  set(name, rx = 0, ry = 0, rz = 0) {
    const r = this.rot.get(name) ?? [0, 0, 0];
    this.rot.set(name, [r[0] + rx, r[1] + ry, r[2] + rz]);
    return this;
  }
  // Mirrored pair: the values are the left side's; the right side turns the other way about y and z.
  both(name, rx = 0, ry = 0, rz = 0) {
    this.set(`l_${name}`, rx, ry, rz);
    return this.set(`r_${name}`, rx, -ry, -rz);
  }
  side(s, name, rx = 0, ry = 0, rz = 0) {
    return s === 'l' ? this.set(`l_${name}`, rx, ry, rz) : this.set(`r_${name}`, rx, -ry, -rz);
  }
}

// A relaxed stance: the weight on the left leg with the hip raised on that side, the right knee
// eased and its foot turned out, the spine answering the hip, elbows a little bent, hands turned
// in and fingers curled. Every clip starts and ends in it; the legs keep it while the idle plays.
function rest(p, k = 1) {
  p.set('pelvis', 0, 0.05 * k, 0.035 * k).set('spine', 0, -0.02 * k, -0.03 * k).set('spine1', 0, -0.015 * k, -0.015 * k).set('chest', 0, -0.02 * k, -0.01 * k);
  p.set('neck', 0.03 * k, 0, 0.01 * k).set('head', 0.02 * k, 0.06 * k, 0.02 * k);
  p.side('l', 'thigh', 0, 0, -0.035 * k).side('l', 'foot', 0, 0.1 * k, 0.03 * k);
  p.side('r', 'thigh', -0.1 * k, -0.12 * k, 0.03 * k).side('r', 'calf', 0.2 * k).side('r', 'foot', -0.08 * k, 0.26 * k, 0.04 * k);
  p.both('clavicle', 0, 0, -0.03 * k).both('upperarm', 0.07 * k, 0.1 * k, -0.06 * k).both('forearm', -0.34 * k, 0.12 * k, 0.03 * k).both('hand', 0.05 * k, 0.05 * k, 0.04 * k);
  p.both('fingers1', -0.35 * k).both('fingers2', -0.5 * k).both('index1', -0.25 * k).both('index2', -0.35 * k).both('thumb1', 0, 0, -0.2 * k);
  p.side('r', 'upperarm', -0.04 * k, 0, 0).side('r', 'forearm', -0.08 * k);
  return p;
}

// Follow-through: joints further out along a chain trail the motion slightly (fractions of the
// clip), so arms, hands and the head settle after the body instead of moving as one piece.
const LAG = { forearm: 0.012, forearm_twist: 0.012, hand: 0.024, fingers1: 0.03, fingers2: 0.036, index1: 0.03, index2: 0.036,
  thumb1: 0.03, thumb2: 0.036, neck: 0.008, head: 0.016, ponytail: 0.05, cape1: 0.03, cape2: 0.05, hair1: 0.04, hair2: 0.06, hair3: 0.08,
  l_braid1: 0.04, l_braid2: 0.06, r_braid1: 0.04, r_braid2: 0.06 };
const lag_of = (name) => LAG[name] ?? LAG[name.replace(/^[lr]_/, '')] ?? 0;
const CYCLIC = new Set(['Wait_Hand']);

function breathe(p, u, amount = 1) {
  const b = Math.sin(TAU * u) * amount;
  p.set('spine1', -0.012 * b).set('chest', -0.02 * b).set('neck', 0.012 * b).set('head', 0.008 * b);
  p.both('clavicle', 0, 0, 0.015 * b).both('upperarm', 0, 0, -0.012 * b);
  return p;
}

const clip_pose = {
  // The idle loop: breathing that lifts the chest and shoulders, the upper body drifting a
  // little over the hips, and the head glancing about and settling, out of step with the breath.
  Wait_Hand: (u) => {
    const p = breathe(rest(new Pose()), u, 1.6);
    const drift = Math.sin(TAU * u + 0.6);
    p.set('spine1', 0, 0.02 * drift, 0.012 * drift).set('chest', 0, 0.015 * drift, 0.008 * drift);
    p.set('head', 0.025 * Math.sin(TAU * 2 * u + 1), 0.09 * Math.sin(TAU * u) + 0.03 * Math.sin(TAU * 2 * u), -0.02 * drift);
    p.both('upperarm', 0.02 * Math.sin(TAU * u + 1.2), 0, 0).both('forearm', -0.03 * Math.sin(TAU * u + 1.6), 0, 0);
    return p;
  },
  Social_SpWait01: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.2, 0.2);
    const look = Math.sin(TAU * u) * 0.55 * e;
    return p.set('head', 0.05 * e, look, 0).set('neck', 0, look * 0.35, 0).set('chest', 0, look * 0.25, 0).side('l', 'upperarm', -0.1 * e, 0, 0.08 * e);
  },
  Social_SpWait02: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.25, 0.3);
    return p.both('clavicle', 0, 0, 0.14 * e).both('upperarm', 0.12 * e, 0, -0.1 * e).set('chest', -0.06 * e).set('head', -0.1 * e, 0, 0.12 * e).set('spine1', -0.04 * e);
  },
  Social_bow: (u) => {
    const p = rest(new Pose());
    const e = smooth(0.08, 0.35, u) * smooth(0.95, 0.68, u);
    p.set('spine', 0.32 * e).set('spine1', 0.22 * e).set('chest', 0.12 * e).set('head', 0.3 * e).set('neck', 0.1 * e);
    p.side('r', 'upperarm', -0.35 * e, 0, -0.3 * e).side('r', 'forearm', -1.7 * e, -0.5 * e, 0).side('r', 'hand', 0, 0, 0.2 * e);
    p.side('l', 'upperarm', 0.3 * e, 0, 0.1 * e);
    p.both('thigh', -0.12 * e).lift = [0, -0.004 * e, -0.012 * e];
    return p;
  },
  Social_victory: (u) => {
    const p = rest(new Pose());
    const e = smooth(0.04, 0.2, u) * smooth(0.98, 0.82, u);
    const pump = Math.max(0, Math.sin(TAU * 3 * (u - 0.2))) * smooth(0.2, 0.3, u) * smooth(0.85, 0.7, u);
    p.side('r', 'upperarm', -2.5 * e - 0.25 * pump, 0, -0.45 * e).side('r', 'forearm', -0.5 * e + 0.35 * pump).side('r', 'hand', 0, 0, 0);
    p.side('r', 'fingers1', -1.0 * e).side('r', 'fingers2', -1.2 * e).side('r', 'index1', -1.0 * e).side('r', 'index2', -1.2 * e);
    p.side('l', 'upperarm', -0.35 * e, 0, 0.55 * e).side('l', 'forearm', -1.6 * e).side('l', 'fingers1', -1.0 * e).side('l', 'fingers2', -1.2 * e);
    p.set('chest', -0.1 * e).set('head', -0.18 * e - 0.06 * pump).set('spine1', -0.05 * e);
    p.lift = [0, 0.004 * pump, 0];
    return p;
  },
  Social_dance: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.1, 0.1);
    const beat = TAU * 4 * u;
    const sway = Math.sin(beat / 2);
    const bob = (1 - Math.cos(beat)) / 2;
    p.set('pelvis', 0, 0.25 * sway * e, 0.08 * sway * e).set('spine', 0, -0.12 * sway * e, -0.1 * sway * e).set('chest', 0, -0.12 * sway * e, -0.06 * sway * e);
    p.set('head', 0.08 * bob * e, 0, 0.12 * sway * e);
    // Fists up in front, pumping in turn with the beat; the knees give and one heel lifts on each step.
    p.both('upperarm', -0.45 * e, 0, 0.38 * e).both('forearm', -1.55 * e + 0.25 * bob * e, 0.2 * e, 0).both('hand', 0, 0, -0.2 * e);
    p.both('fingers1', -0.9 * e).both('fingers2', -1.1 * e).both('index1', -0.9 * e).both('index2', -1.1 * e);
    p.side('l', 'upperarm', -0.3 * sway * e).side('r', 'upperarm', 0.3 * sway * e);
    p.both('thigh', -0.16 * bob * e).both('calf', 0.3 * bob * e).both('foot', -0.14 * bob * e);
    p.side('l', 'thigh', -0.12 * Math.max(0, sway) * e).side('l', 'calf', 0.3 * Math.max(0, sway) * e).side('l', 'foot', -0.18 * Math.max(0, sway) * e);
    p.side('r', 'thigh', -0.12 * Math.max(0, -sway) * e).side('r', 'calf', 0.3 * Math.max(0, -sway) * e).side('r', 'foot', -0.18 * Math.max(0, -sway) * e);
    p.lift = [0.004 * sway * e, -0.005 * bob * e, 0];
    return p;
  },
  Social_clap: (u) => {
    const p = rest(new Pose());
    const e = smooth(0.04, 0.2, u) * smooth(0.98, 0.8, u);
    const clap = 0.5 + 0.5 * Math.cos(TAU * 6 * u);
    p.both('upperarm', -0.75 * e, 0, (-0.18 + 0.22 * clap) * e).both('forearm', -1.25 * e, (-0.55 + 0.2 * clap) * e, 0).both('hand', 0, 0, -0.3 * e);
    return p.set('head', -0.05 * e).set('chest', -0.03 * e * clap);
  },
  Social_waiting_a: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.18, 0.22);
    const tap = Math.sin(TAU * 3 * u);
    p.side('l', 'upperarm', 0.1 * e, 0, 0.55 * e).side('l', 'forearm', -1.7 * e, -0.6 * e, 0).side('l', 'hand', 0, 0, 0.4 * e);
    p.side('r', 'upperarm', -0.05 * e, 0, 0.05 * e);
    return p.set('head', 0.04 * e, 0.35 * e, -0.08 * e + 0.03 * tap * e).set('chest', 0, 0.1 * e, 0.05 * e).set('spine1', 0, 0, 0.04 * e);
  },
  Social_yes: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.12, 0.15);
    const nod = Math.sin(TAU * 3 * u) * e;
    p.set('head', 0.2 * nod + 0.05 * e).set('neck', 0.08 * nod);
    p.side('r', 'upperarm', -0.9 * e, 0, -0.2 * e).side('r', 'forearm', -1.4 * e).side('r', 'fingers1', -1.1 * e).side('r', 'fingers2', -1.2 * e);
    p.side('r', 'upperarm', 0.12 * Math.max(0, nod));
    return p;
  },
  Social_no: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.12, 0.15);
    const shake = Math.sin(TAU * 3.5 * u) * e;
    p.set('head', 0.03 * e, 0.38 * shake, 0).set('neck', 0, 0.12 * shake, 0);
    p.side('r', 'upperarm', -0.5 * e, 0, -0.35 * e).side('r', 'forearm', -1.5 * e, 0.3 * shake, 0).side('r', 'hand', 0, 0, 0.4 * shake);
    return p;
  },
  Social_laugh: (u) => {
    const p = rest(new Pose());
    const e = env(u, 0.15, 0.2);
    const shake = Math.sin(TAU * 9 * u) * e;
    p.set('spine1', -0.12 * e + 0.02 * shake).set('chest', -0.1 * e + 0.03 * shake).set('head', -0.3 * e + 0.05 * shake);
    p.side('l', 'upperarm', -0.25 * e, 0, -0.05 * e).side('l', 'forearm', -1.5 * e, -0.4 * e, 0);
    p.side('r', 'upperarm', -0.2 * e, 0, 0.15 * e).side('r', 'forearm', -1.3 * e, 0.6 * e, 0);
    p.both('clavicle', 0, 0, 0.05 * shake);
    return p;
  },
  Social_nod: (u) => {
    const p = rest(new Pose());
    const e = smooth(0.05, 0.4, u) * smooth(0.95, 0.6, u);
    return p.set('head', 0.32 * e).set('neck', 0.12 * e).set('chest', 0.04 * e);
  },
};

// Tracks for every joint: rotation (x, y, z, w per key) and translation (x, y, z per key).
export function build_clips(skel, r, rng) {
  return CLIPS.map(([name, length, keys], ci) => {
    const seconds = r.key === 'MFighter' ? length : Math.min(5.6, Math.max(1.875, length / r.tempo * (0.94 + 0.12 * rng())));
    const times = Float32Array.from({ length: keys }, (_, i) => (i * seconds) / (keys - 1));
    const rot = skel.joints.map(() => new Float32Array(keys * 4));
    const tra = skel.joints.map(() => new Float32Array(keys * 3));
    const poses = new Map();
    const pose_at = (u) => {
      if (!poses.has(u)) poses.set(u, clip_pose[name](u));
      return poses.get(u);
    };
    for (let i = 0; i < keys; i++) {
      const u = i / (keys - 1);
      const body = pose_at(u);
      skel.joints.forEach((j, k) => {
        const lag = lag_of(j.name);
        const at = lag ? (CYCLIC.has(name) ? (u - lag + 1) % 1 : Math.max(0, u - lag)) : u;
        const e = pose_at(lag ? Math.round(at * 1e6) / 1e6 : u).rot.get(j.name) ?? [0, 0, 0];
        const q = quat_normalize(quat_euler(e[0], e[1], e[2]));
        rot[k].set(q, i * 4);
        const t = j.name === 'pelvis' ? j.local.map((v, a) => v + body.lift[a] * r.height / 0.47) : j.local;
        tra[k].set(t, i * 3);
      });
    }
    void ci;
    return { name, seconds, times, rot, tra };
  });
}
