// Posing and skinning against joints computed by hand on a three-joint arm.
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { fixture_model, solid } from '../support/hero-fixture.js';
import { read_hero_model } from '../../src/hero/reader.js';

const JOINTS = [
  { name: 'root', parent: -1, t: [0, 0, 0] },
  { name: 'upper', parent: 0, t: [0, 1, 0] },
  { name: 'lower', parent: 1, t: [1, 0, 0] },
];
const Z90 = [0, 0, Math.SQRT1_2, Math.SQRT1_2];
const ID = [0, 0, 0, 1];

function arm({ clips, vertices }) {
  return read_hero_model(THREE, fixture_model({
    joints: JOINTS,
    vertices: vertices ?? [
      { p: [2, 1, 0], n: [1, 0, 0], j: [2, 0], w: [1, 0] },
      { p: [1.5, 1, 0], n: [0, 1, 0], j: [1, 2], w: [0.5, 0.5] },
      { p: [0, 1, 0], j: [1, 0], w: [1, 0] },
    ],
    looks: [{ name: 'Black', items: [[[0, 1, 2], 0]] }],
    clips,
    images: [solid(2, [255, 255, 255, 255])],
  }));
}

const near = (a, b) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], 5));
const world = (model, k) => model.bones[k].mat.elements.slice(12, 15);

describe('pose', () => {
  it('composes joints from the root and skins with the blended matrices', () => {
    // Clip 0 turns the upper joint by 90 degrees about z; the gesture turns the lower one too.
    const idle = { name: 'Wait_Hand', seconds: 1, keys: [{ rot: [ID, Z90, ID] }, { rot: [ID, Z90, ID] }] };
    const model = arm({ clips: [idle] });
    model.pose(0);
    near(world(model, 1), [0, 1, 0]);
    near(world(model, 2), [0, 2, 0]);
    // The tip (bound to the lower joint) swings up; the middle vertex is the average of both joints.
    near(model.positions.slice(0, 3), [0, 3, 0]);
    near(model.positions.slice(3, 6), [0, 2.5, 0]);
    near(model.normals.slice(0, 3), [0, 1, 0]);
    near(model.normals.slice(3, 6), [-1, 0, 0]);
  });

  it('interpolates between keys on the shorter arc and clamps past the end', () => {
    // 350 degrees stored as the long way round: the sampled rotation must turn -5 degrees at u = 0.5.
    const far = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 0, 1), (-10 * Math.PI) / 180);
    far.set(-far.x, -far.y, -far.z, -far.w);
    const clip = { name: 'Wait_Hand', seconds: 2, keys: [{ rot: [ID, ID, ID] }, { rot: [ID, far.toArray(), ID] }] };
    const model = arm({ clips: [clip] });
    model.sample_clip(model.clips[0], 1, 1);
    const angle = 2 * Math.atan2(model.bones[1].q.z, model.bones[1].q.w);
    expect(Math.abs(angle)).toBeCloseTo((5 * Math.PI) / 180, 5);
    model.sample_clip(model.clips[0], 9, 1);
    expect(model.bones[1].q.angleTo(new THREE.Quaternion())).toBeCloseTo((10 * Math.PI) / 180, 5);
  });

  it('fades a gesture in and out with a smooth step of its weight', () => {
    const idle = { name: 'Wait_Hand', seconds: 1, keys: [{}, {}] };
    const lift = { name: 'Social_bow', seconds: 1, keys: [{ tra: [[0, 1, 0], [0, 1, 0], [1, 0, 0]] }, { tra: [[0, 1, 0], [0, 1, 0], [1, 0, 0]] }] };
    const model = arm({ clips: [idle, lift] });
    // At 0.16 s the fade-in is w = 0.5, eased to 0.5: the root moves half way up.
    model.pose(0, 1, 0.16);
    near(world(model, 0), [0, 0.5, 0]);
    model.pose(0, 1, 0.5);
    near(world(model, 0), [0, 1, 0]);
    // Shortly before the end, w = 0.08 / 0.32 = 0.25, eased to 0.15625.
    model.pose(0, 1, 0.92);
    near(world(model, 0), [0, 0.15625, 0]);
  });

  it('skins only the selected outfit and leaves other vertices as they were', () => {
    const idle = { name: 'Wait_Hand', seconds: 1, keys: [{}, {}] };
    const model = read_hero_model(THREE, fixture_model({
      joints: JOINTS,
      vertices: [{ p: [0, 1, 0] }, { p: [1, 1, 0] }, { p: [0, 2, 0] }, { p: [5, 5, 5] }],
      looks: [{ name: 'Black', items: [[[0, 1, 2], 0]] }, { name: 'Green', items: [[[3, 3, 3], 0]] }],
      clips: [idle],
      images: [solid(2, [255, 255, 255, 255])],
    }));
    model.select(model.looks[0]);
    model.pose(0);
    expect(Array.from(model.positions.slice(9, 12))).toEqual([0, 0, 0]);
    expect(Array.from(model.positions.slice(0, 3))).toEqual([0, 1, 0]);
    expect(model.look).toBe(model.looks[0]);
  });
});
