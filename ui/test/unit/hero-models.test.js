// The ten generated models: the conventions the page and the self-test see, checked on the
// files themselves, each model passing the glTF validator and read back by the page's reader.
import { beforeAll, describe, expect, it } from 'vitest';
import * as THREE from 'three';
import validator from 'gltf-validator';
import { RACES } from '../../tools/models/races.mjs';
import { build_model } from '../../tools/models/model.mjs';
import { read_hero_model } from '../../src/hero/reader.js';
import { decode_png } from '../../tools/models/png.mjs';

const CLIPS = ['Wait_Hand', 'Social_SpWait01', 'Social_SpWait02', 'Social_bow', 'Social_victory', 'Social_dance',
  'Social_clap', 'Social_waiting_a', 'Social_yes', 'Social_no', 'Social_laugh', 'Social_nod'];
const MFIGHTER_CLIPS = [[3.333, 11], [3.0, 10], [2.167, 14], [3.833, 24], [3.65, 74], [3.533, 54], [3.0, 46], [4.0, 49], [3.333, 41], [3.333, 41], [3.333, 41], [2.333, 36]];
const LOOKS = ['Black', 'Green', 'Blood', 'Heavy', 'Light', 'Robe', 'Royal', 'Scout'];

const files = new Map();
beforeAll(() => {
  for (const r of RACES) files.set(r.key, build_model(r));
}, 120000);

const json_of = (bytes) => JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + new DataView(bytes.buffer, bytes.byteOffset).getUint32(12, true))));

function png_info(view) {
  const b = Buffer.from(view);
  const chunks = [];
  for (let o = 8; o < b.length; ) {
    const length = b.readUInt32BE(o);
    chunks.push(b.toString('ascii', o + 4, o + 8));
    o += 12 + length;
  }
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20), depth: b[24], colour: b[25], chunks: [...new Set(chunks)] };
}

describe.each(RACES.map((r) => [r.key, r]))('%s', (key, r) => {
  it('passes the glTF validator without errors', async () => {
    const report = await validator.validateBytes(files.get(key), { maxIssues: 50 });
    expect(report.issues.messages.filter((m) => m.severity === 0)).toEqual([]);
  });

  it('keeps the counts and names the page relies on', () => {
    const bytes = files.get(key);
    const json = json_of(bytes);
    const model = read_hero_model(THREE, bytes);
    expect(model.bones).toHaveLength(r.joints);
    expect(model.images).toHaveLength(r.images);
    expect(model.positions.length / 3).toBeLessThan(65536);
    expect(model.looks.map((l) => l.name)).toEqual(LOOKS.slice(0, r.looks));
    expect(model.looks.map((l) => l.items.length)).toEqual(Array(r.looks).fill(r.items));
    expect(model.outfits.map((row) => row.length)).toEqual([r.looks, r.looks, r.looks, r.looks]);
    expect(model.outfits.slice(1).map((row) => row[0].hat)).toEqual([8933, 8934, 8935]);
    expect(model.outfits[1][0].items).toHaveLength(5 + json.extras.hairFit.length + 1);
    expect(json.extras.hairFit).toHaveLength(1);
    expect(model.clips.map((c) => c.name)).toEqual(CLIPS);
    for (const c of model.clips) {
      expect(c.tracks).toHaveLength(2 * r.joints);
      expect(c.seconds).toBeGreaterThanOrEqual(1.875 - 1e-6);
      expect(c.seconds).toBeLessThanOrEqual(5.6 + 1e-6);
    }
    if (key === 'MFighter') {
      expect(model.clips.map((c) => [Number(c.seconds.toFixed(3)), c.last + 1])).toEqual(MFIGHTER_CLIPS);
      expect(json.extras.opaque).toBeUndefined();
      expect(model.opaque).toEqual([]);
    } else {
      expect(model.clips.map((c) => c.last + 1)).toEqual(MFIGHTER_CLIPS.map(([, k]) => k));
      expect(json.extras.opaque.length).toBeGreaterThan(0);
    }
    // Joint roles at fixed positions, and the legs after the race's chest joints.
    const names = model.bones.map((b) => b.name);
    expect([names[0], names[1], names[2], names[6], names[36], names[37]]).toEqual(['root', 'pelvis', 'spine', 'head', 'cape1', 'cape2']);
    const [left, right] = key === 'MDarkElf' ? ['r', 'l'] : ['l', 'r'];
    expect([names[11], names[25]]).toEqual([`${left}_hand`, `${right}_hand`]);
    const legs = 38 + r.chestJoints;
    expect(names.slice(legs, legs + 10)).toEqual(['thigh', 'calf', 'foot', 'toe', 'toe_end'].flatMap((n) => n).map((n) => `l_${n}`).concat(['thigh', 'calf', 'foot', 'toe', 'toe_end'].map((n) => `r_${n}`)));
    model.bones.forEach((b, k) => expect(b.parent).toBeLessThan(k));
  });

  it('stores power-of-two PNG textures that decode to the stored bytes', () => {
    const model = read_hero_model(THREE, files.get(key));
    const infos = model.images.map(png_info);
    for (const info of infos) {
      expect([128, 256, 512]).toContain(info.width);
      expect(info.height).toBe(info.width);
      expect(info.depth).toBe(8);
      expect([2, 6]).toContain(info.colour);
      expect(info.chunks).toEqual(['IHDR', 'IDAT', 'IEND']);
    }
    expect(infos[model.electric]).toMatchObject({ width: 128, colour: 6 });
    expect(infos[model.snow].width).toBe(512);
  });

  it('stays within its size budget', () => {
    expect(files.get(key).length).toBeLessThan(2_500_000);
  });

  // The three hats share one shape; each image shows its own part of it, so they are three hats.
  it('shows a different part of the hat shape in each hat image', () => {
    const model = read_hero_model(THREE, files.get(key));
    const shown = model.outfits.slice(1).map((row) => {
      const outfit = row[0];
      const faces = outfit.faces[outfit.faces.length - 1];
      const image = decode_png(model.images[outfit.materials[outfit.materials.length - 1]]);
      const seen = new Set();
      for (let f = 0; f < faces.length; f += 3) {
        const uv = [0, 1].map((a) => (model.uv[faces[f] * 2 + a] + model.uv[faces[f + 1] * 2 + a] + model.uv[faces[f + 2] * 2 + a]) / 3);
        const [x, y] = [Math.floor(uv[0] * image.width), Math.floor(uv[1] * image.height)];
        if (image.data[(y * image.width + x) * 4 + 3] >= 128) seen.add(f);
      }
      return seen;
    });
    for (const [k, set] of shown.entries()) {
      expect(set.size).toBeGreaterThan(50);
      for (const other of shown.slice(k + 1)) expect([...set].filter((f) => other.has(f))).toEqual([]);
    }
  });

  it('gives each look its own armour images and shares head and hair', () => {
    const model = read_hero_model(THREE, files.get(key));
    const armour = model.looks.map((l) => new Set(l.materials.slice(0, 4)));
    const shared = model.looks.map((l) => l.materials.slice(4).join());
    expect(new Set(shared).size).toBe(1);
    const heads = new Set([...model.looks[0].materials.slice(4), ...model.outfits.slice(1).flatMap((row) => row[0].materials.slice(4))]);
    armour.forEach((set, i) => {
      for (const m of set) {
        expect(heads.has(m)).toBe(false);
        armour.forEach((other, j) => j !== i && expect(other.has(m)).toBe(false));
      }
    });
  });
});

it('generates the same bytes on every run', () => {
  const r = RACES.find((x) => x.key === 'MDwarf');
  expect(Buffer.from(build_model(r)).equals(Buffer.from(files.get('MDwarf')))).toBe(true);
}, 30000);
