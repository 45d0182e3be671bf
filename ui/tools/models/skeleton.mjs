// The joint template shared by all ten figures. Positions 0-37 have the same roles everywhere
// (one race keeps its arms in each other's slots), then optional chest joints, the legs, and
// extra joints up to the race's joint count. Bind rotations are identity, so each joint's
// local translation is the offset from its parent and clip rotations act on world-aligned axes.

const ARM = ['clavicle', 'upperarm', 'forearm', 'forearm_twist', 'hand', 'thumb1', 'thumb2', 'index1',
  'index2', 'fingers1', 'fingers2', 'shield', 'shoulder', 'upperarm_twist'];
const ARM_PARENT = { clavicle: 'chest', upperarm: 'clavicle', forearm: 'upperarm', forearm_twist: 'forearm',
  hand: 'forearm', thumb1: 'hand', thumb2: 'thumb1', index1: 'hand', index2: 'index1', fingers1: 'hand',
  fingers2: 'fingers1', shield: 'forearm', shoulder: 'upperarm', upperarm_twist: 'upperarm' };
const LEG = ['thigh', 'calf', 'foot', 'toe', 'toe_end'];
const LEG_PARENT = { thigh: 'pelvis', calf: 'thigh', foot: 'calf', toe: 'foot', toe_end: 'toe' };
const CHEST = ['l_breast', 'r_breast', 'l_collar', 'r_collar', 'l_breast2', 'r_breast2', 'collar_front', 'collar_back'];
const EXTRAS = [
  ['skirt_front1', 'pelvis'], ['skirt_front2', 'skirt_front1'], ['skirt_back1', 'pelvis'], ['skirt_back2', 'skirt_back1'],
  ['skirt_l1', 'pelvis'], ['skirt_l2', 'skirt_l1'], ['skirt_r1', 'pelvis'], ['skirt_r2', 'skirt_r1'],
  ['jaw', 'head'], ['l_eye', 'head'], ['r_eye', 'head'], ['hair1', 'head'], ['hair2', 'hair1'], ['hair3', 'hair2'],
  ['belt', 'pelvis'], ['pouch', 'belt'], ['cape3', 'cape2'], ['cape4', 'cape3'], ['l_knee', 'l_calf'], ['r_knee', 'r_calf'],
  ['sheath', 'pelvis'], ['l_ear', 'head'], ['r_ear', 'head'], ['beard1', 'jaw'], ['beard2', 'beard1'],
  ['l_braid1', 'head'], ['l_braid2', 'l_braid1'], ['r_braid1', 'head'], ['r_braid2', 'r_braid1'],
  ['l_elbow', 'l_forearm'], ['r_elbow', 'r_forearm'], ['back_pack', 'chest'],
];

function joint_names(r) {
  const side = (s, list) => list.map((n) => `${s}_${n}`);
  const [first, second] = r.swapArms ? ['r', 'l'] : ['l', 'r'];
  const names = ['root', 'pelvis', 'spine', 'spine1', 'chest', 'neck', 'head',
    ...side(first, ARM), ...side(second, ARM), 'ponytail', 'cape1', 'cape2',
    ...CHEST.slice(0, r.chestJoints), ...side('l', LEG), ...side('r', LEG)];
  for (const [name] of EXTRAS) {
    if (names.length >= r.joints) break;
    names.push(name);
  }
  for (let k = 1; names.length < r.joints; k++) names.push(`prop${k}`);
  return names;
}

function parent_of(name) {
  if (name === 'root') return null;
  if (name === 'pelvis') return 'root';
  const simple = { spine: 'pelvis', spine1: 'spine', chest: 'spine1', neck: 'chest', head: 'neck',
    ponytail: 'head', cape1: 'chest', cape2: 'cape1' };
  if (simple[name]) return simple[name];
  if (CHEST.includes(name)) return 'chest';
  const extra = EXTRAS.find(([n]) => n === name);
  if (extra) return extra[1];
  if (name.startsWith('prop')) return 'pelvis';
  const [s, ...rest] = name.split('_');
  const part = rest.join('_');
  const p = ARM_PARENT[part] ?? LEG_PARENT[part];
  return p === 'chest' || p === 'pelvis' ? p : `${s}_${p}`;
}

// World bind positions from the race's proportions; x+ is the figure's left, z+ its front.
export function bind_positions(r) {
  const H = r.height;
  const P = new Map();
  const put = (name, p) => P.set(name, p);
  const hipY = r.hip * H;
  put('root', [0, 0, 0]);
  put('pelvis', [0, hipY, 0]);
  put('spine', [0, hipY + 0.055 * H, -0.004 * H]);
  put('spine1', [0, mid(hipY, r.chest * H, 0.55), -0.008 * H]);
  put('chest', [0, r.chest * H, -0.004 * H]);
  put('neck', [0, r.neck * H, -0.006 * H]);
  put('head', [0, r.neck * H + 0.036 * H, 0.004 * H]);
  const shoulderY = r.neck * H - 0.035 * H;
  const upper = 0.165 * H * r.armLen, fore = 0.15 * H * r.armLen, hand = 0.062 * H;
  for (const [s, dir] of [['l', 1], ['r', -1]]) {
    const sh = [dir * r.shoulder * H, shoulderY, -0.01 * H];
    const a = 0.16; // the arms hang slightly away from the body
    const el = [sh[0] + dir * Math.sin(a) * upper, sh[1] - Math.cos(a) * upper, sh[2] - 0.01 * H];
    const b = 0.12;
    const wr = [el[0] + dir * Math.sin(b) * fore, el[1] - Math.cos(b) * fore, el[2] + 0.03 * H];
    put(`${s}_clavicle`, [dir * 0.02 * H, shoulderY + 0.012 * H, 0.006 * H]);
    put(`${s}_upperarm`, sh);
    put(`${s}_upperarm_twist`, mixp(sh, el, 0.5));
    put(`${s}_shoulder`, [sh[0] + dir * 0.01 * H, sh[1] + 0.012 * H, sh[2]]);
    put(`${s}_forearm`, el);
    put(`${s}_forearm_twist`, mixp(el, wr, 0.5));
    put(`${s}_shield`, [mixp(el, wr, 0.45)[0] + dir * 0.02 * H, mixp(el, wr, 0.45)[1], el[2]]);
    put(`${s}_hand`, wr);
    const tip = [wr[0] + dir * 0.012 * H, wr[1] - hand, wr[2] + 0.004 * H];
    put(`${s}_thumb1`, [wr[0] - dir * 0.004 * H, wr[1] - 0.018 * H, wr[2] + 0.016 * H]);
    put(`${s}_thumb2`, [wr[0] - dir * 0.006 * H, wr[1] - 0.036 * H, wr[2] + 0.024 * H]);
    put(`${s}_index1`, mixp(wr, tip, 0.55).map((v, i) => v + (i === 2 ? 0.01 * H : 0)));
    put(`${s}_index2`, mixp(wr, tip, 0.8).map((v, i) => v + (i === 2 ? 0.01 * H : 0)));
    put(`${s}_fingers1`, mixp(wr, tip, 0.55));
    put(`${s}_fingers2`, mixp(wr, tip, 0.8));
    put(`${s}_fingertip`, tip);
    const hipX = dir * r.hipW * H;
    put(`${s}_thigh`, [hipX, hipY - 0.025 * H, 0]);
    put(`${s}_calf`, [hipX * 0.92, r.knee * H, 0.008 * H]);
    put(`${s}_foot`, [hipX * 0.9, 0.048 * H, -0.008 * H]);
    put(`${s}_toe`, [hipX * 0.92, 0.014 * H, 0.075 * H]);
    put(`${s}_toe_end`, [hipX * 0.93, 0.01 * H, 0.118 * H]);
    put(`${s}_knee`, [hipX * 0.92, r.knee * H, 0.03 * H]);
    put(`${s}_elbow`, el);
    put(`${s}_breast`, [dir * 0.05 * H, r.chest * H - 0.02 * H, 0.05 * H]);
    put(`${s}_breast2`, [dir * 0.05 * H, r.chest * H - 0.05 * H, 0.05 * H]);
    put(`${s}_collar`, [dir * 0.06 * H, shoulderY + 0.01 * H, 0.02 * H]);
    put(`${s}_eye`, [dir * 0.022 * H, r.neck * H + 0.105 * H, 0.05 * H]);
    put(`${s}_ear`, [dir * 0.06 * H, r.neck * H + 0.1 * H, 0]);
    put(`${s}_braid1`, [dir * 0.05 * H, r.neck * H + 0.06 * H, -0.03 * H]);
    put(`${s}_braid2`, [dir * 0.06 * H, r.neck * H - 0.02 * H, -0.02 * H]);
  }
  const neckY = r.neck * H;
  put('ponytail', [0, neckY + 0.12 * H, -0.06 * H]);
  put('cape1', [0, shoulderY, -0.06 * H]);
  put('cape2', [0, mid(shoulderY, hipY, 0.5), -0.07 * H]);
  put('cape3', [0, hipY, -0.08 * H]);
  put('cape4', [0, mid(hipY, 0, 0.5), -0.09 * H]);
  put('collar_front', [0, shoulderY, 0.04 * H]);
  put('collar_back', [0, shoulderY, -0.05 * H]);
  put('jaw', [0, neckY + 0.06 * H, 0.03 * H]);
  put('hair1', [0, neckY + 0.09 * H, -0.06 * H]);
  put('hair2', [0, neckY + 0.02 * H, -0.07 * H]);
  put('hair3', [0, neckY - 0.06 * H, -0.07 * H]);
  put('beard1', [0, neckY + 0.04 * H, 0.06 * H]);
  put('beard2', [0, neckY - 0.02 * H, 0.07 * H]);
  put('belt', [0, hipY + 0.03 * H, 0.05 * H]);
  put('pouch', [0.05 * H, hipY + 0.01 * H, 0.05 * H]);
  put('sheath', [-0.07 * H, hipY, -0.02 * H]);
  put('back_pack', [0, r.chest * H, -0.07 * H]);
  for (const [n, p] of [['front', [0, 0, 1]], ['back', [0, 0, -1]], ['l', [1, 0, 0]], ['r', [-1, 0, 0]]]) {
    const w = r.hipW * H * 1.5;
    put(`skirt_${n}1`, [p[0] * w, hipY - 0.04 * H, p[2] * w]);
    put(`skirt_${n}2`, [p[0] * w * 1.2, hipY - 0.14 * H, p[2] * w * 1.2]);
  }
  return P;
}

const mid = (a, b, t) => a + (b - a) * t;
const mixp = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

export function build_skeleton(r) {
  const names = joint_names(r);
  const pos = bind_positions(r);
  const index = new Map(names.map((n, i) => [n, i]));
  const joints = names.map((name) => {
    const pname = parent_of(name);
    const parent = pname === null ? -1 : index.get(pname);
    if (parent === undefined) throw new Error(`joint ${name}: parent ${pname} missing`);
    const world = pos.get(name) ?? pos.get('pelvis');
    return { name, parent, world };
  });
  joints.forEach((j, i) => {
    if (j.parent >= i) throw new Error(`joint ${j.name} comes before its parent`);
    const pw = j.parent < 0 ? [0, 0, 0] : joints[j.parent].world;
    j.local = j.world.map((v, k) => v - pw[k]);
  });
  return { joints, index, pos, names, legStart: 38 + r.chestJoints };
}
