// One parameter set per race and sex: proportions, colours, hair style and the fixed counts
// the page relies on (joints, looks, items per look, images).
export const LOOKS = ['Black', 'Green', 'Blood', 'Heavy', 'Light', 'Robe', 'Royal', 'Scout'];

const base = {
  female: false, height: 0.47, hip: 0.52, knee: 0.275, chest: 0.735, neck: 0.835, headR: 0.075,
  shoulder: 0.118, hipW: 0.058, girth: 1, limb: 1, armLen: 1, ear: 0, tusks: false, beard: false,
  skin: [226, 182, 150], hair: [92, 58, 34], eyes: [70, 96, 120], lips: [176, 102, 92],
  hairStyle: 'short', chestJoints: 0, tempo: 1,
};

export const RACES = [
  { key: 'MFighter', asset: 'character', joints: 70, images: 37, looks: 8, items: 7, ...base,
    hairStyle: 'tied', armour: [4, 4, 4, 4, 4, 3, 3, 3] },
  { key: 'FFighter', asset: 'FFighter', joints: 76, images: 28, looks: 6, items: 7, ...base,
    female: true, height: 0.445, shoulder: 0.1, hipW: 0.064, girth: 0.86, limb: 0.82, headR: 0.073,
    skin: [236, 196, 168], hair: [120, 64, 34], lips: [190, 96, 96], hairStyle: 'ponytail',
    chestJoints: 4, armour: [4, 4, 3, 3, 3, 3], tempo: 0.94 },
  { key: 'MElf', asset: 'MElf', joints: 66, images: 31, looks: 6, items: 6, ...base,
    height: 0.49, shoulder: 0.11, girth: 0.88, limb: 0.86, headR: 0.071, ear: 1, armLen: 1.03,
    skin: [240, 208, 180], hair: [222, 196, 132], eyes: [80, 140, 110], hairStyle: 'long',
    armour: [4, 4, 4, 4, 4, 4], tempo: 1.05 },
  { key: 'FElf', asset: 'FElf', joints: 70, images: 32, looks: 6, items: 7, ...base,
    female: true, height: 0.465, shoulder: 0.098, hipW: 0.062, girth: 0.8, limb: 0.76, headR: 0.071,
    ear: 1, skin: [246, 214, 190], hair: [236, 212, 150], eyes: [70, 150, 120], lips: [196, 110, 110],
    hairStyle: 'flowing', armour: [4, 4, 4, 4, 4, 4], tempo: 1.1 },
  { key: 'MDarkElf', asset: 'MDarkElf', joints: 82, images: 31, looks: 6, items: 6, ...base,
    height: 0.485, shoulder: 0.112, girth: 0.9, limb: 0.86, headR: 0.071, ear: 1.15,
    skin: [150, 152, 182], hair: [226, 228, 240], eyes: [200, 60, 60], lips: [110, 96, 130],
    hairStyle: 'long', chestJoints: 4, swapArms: true, armour: [4, 4, 4, 4, 4, 4], tempo: 0.97 },
  { key: 'FDarkElf', asset: 'FDarkElf', joints: 84, images: 32, looks: 6, items: 7, ...base,
    female: true, height: 0.46, shoulder: 0.098, hipW: 0.063, girth: 0.8, limb: 0.76, headR: 0.07,
    ear: 1.15, skin: [160, 160, 192], hair: [236, 236, 246], eyes: [210, 70, 80], lips: [120, 80, 140],
    hairStyle: 'braid', chestJoints: 8, armour: [4, 4, 4, 4, 4, 4], tempo: 1.02 },
  { key: 'MOrc', asset: 'MOrc', joints: 76, images: 27, looks: 6, items: 6, ...base,
    height: 0.54, shoulder: 0.135, hipW: 0.064, girth: 1.25, limb: 1.28, headR: 0.072, chest: 0.72,
    neck: 0.815, tusks: true, skin: [148, 164, 112], hair: [34, 30, 28], eyes: [210, 170, 60],
    lips: [112, 110, 80], hairStyle: 'mohawk', armour: [4, 4, 3, 3, 3, 3], tempo: 1.12 },
  { key: 'FOrc', asset: 'FOrc', joints: 78, images: 27, looks: 6, items: 6, ...base,
    female: true, height: 0.5, shoulder: 0.118, hipW: 0.066, girth: 1.05, limb: 1.05, headR: 0.071,
    tusks: true, skin: [156, 172, 122], hair: [40, 34, 30], eyes: [200, 160, 60], lips: [120, 104, 90],
    hairStyle: 'ponytail', chestJoints: 4, armour: [4, 4, 3, 3, 3, 3], tempo: 1.08 },
  { key: 'MDwarf', asset: 'MDwarf', joints: 76, images: 23, looks: 6, items: 6, ...base,
    height: 0.35, hip: 0.43, knee: 0.22, chest: 0.68, neck: 0.79, headR: 0.1, shoulder: 0.15,
    hipW: 0.075, girth: 1.3, limb: 1.45, armLen: 0.92, beard: true, skin: [230, 170, 138],
    hair: [168, 76, 34], hairStyle: 'short', armour: [3, 3, 3, 3, 2, 2], tempo: 0.85 },
  { key: 'FDwarf', asset: 'FDwarf', joints: 86, images: 23, looks: 6, items: 6, ...base,
    female: true, height: 0.335, hip: 0.43, knee: 0.22, chest: 0.68, neck: 0.79, headR: 0.1,
    shoulder: 0.13, hipW: 0.078, girth: 1.08, limb: 1.15, armLen: 0.92, skin: [240, 186, 156],
    hair: [186, 90, 40], lips: [200, 100, 100], hairStyle: 'twinBraids', armour: [3, 3, 3, 3, 2, 2],
    tempo: 0.88 },
];

export function race(key) {
  const found = RACES.find((r) => r.key === key);
  if (!found) throw new Error(`unknown race ${key}`);
  return found;
}
