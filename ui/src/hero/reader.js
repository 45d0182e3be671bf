// Reads a hero model (GLB) into the hero's own record. It validates nothing itself: a file that
// is not such a model fails with the platform's parse, type or range error, which the caller
// treats as a model that cannot be shown. Nothing of the data chunk is copied.
import { make_rig } from './rig.js';

const ARRAYS = new Map([[5126, Float32Array], [5121, Uint8Array], [5123, Uint16Array]]);

export function read_hero_model(THREE, bytes) {
  const buffer = bytes instanceof ArrayBuffer ? bytes : bytes.buffer;
  const base = bytes instanceof ArrayBuffer ? 0 : bytes.byteOffset;
  const jsonLength = new DataView(buffer, base).getUint32(12, true);
  const json = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, base + 20, jsonLength)));
  const data = base + 28 + jsonLength;

  const view = (index) => {
    const v = json.bufferViews[index];
    return new Uint8Array(buffer, data + v.byteOffset, v.byteLength);
  };
  const accessor = (index) => {
    const a = json.accessors[index];
    const Type = ARRAYS.get(a.componentType);
    if (!Type) throw new TypeError(`Unsupported component type ${a.componentType}`);
    const v = view(a.bufferView);
    return new Type(buffer, v.byteOffset, v.byteLength / Type.BYTES_PER_ELEMENT);
  };

  const attributes = json.meshes[0].primitives[0].attributes;
  const position = accessor(attributes.POSITION);
  const normal = accessor(attributes.NORMAL);
  const joints = accessor(attributes.JOINTS_0);
  const weights = accessor(attributes.WEIGHTS_0);
  const uv = accessor(attributes.TEXCOORD_0);
  const inverse = accessor(json.skins[0].inverseBindMatrices);

  const nodes = json.nodes.slice(1);
  const bones = nodes.map((node, k) => ({
    name: node.name,
    parent: -1,
    pos: new THREE.Vector3(),
    q: new THREE.Quaternion(),
    mat: new THREE.Matrix4(),
    inv: new THREE.Matrix4().fromArray(inverse, k * 16),
    skin: new THREE.Matrix4(),
  }));
  nodes.forEach((node, k) => {
    for (const child of node.children ?? []) bones[child - 1].parent = k;
  });

  const clips = json.animations.map((animation) => {
    const times = accessor(animation.samplers[0].input);
    return {
      name: animation.name,
      seconds: times[times.length - 1],
      last: times.length - 1,
      tracks: animation.samplers.map((sampler) => accessor(sampler.output)),
    };
  });

  const extras = json.extras;
  const outfit = (look, hat) => {
    const items = hat ? [...look.items.slice(0, 5), ...extras.hairFit, hat] : look.items;
    return {
      ...look,
      items,
      hat: hat ? hat.id : 0,
      faces: items.map((item) => accessor(item.indices)),
      materials: items.map((item) => item.material),
    };
  };
  const outfits = [null, ...extras.hats].map((hat) => extras.looks.map((look) => outfit(look, hat)));

  const model = {
    opaque: extras.opaque ?? [],
    positions: new Float32Array(position.length),
    normals: new Float32Array(position.length),
    uv,
    bones,
    clips,
    images: json.images.map((image) => view(image.bufferView)),
    electric: extras.electric,
    snow: extras.snow,
    outfits,
    looks: outfits[0],
    look: outfits[0][0],
  };
  Object.assign(model, make_rig(THREE, model, { position, normal, joints, weights }));
  return model;
}
