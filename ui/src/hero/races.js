// Race keys, their model files and their on-screen scale.
export const RACE_ORDER = ['MFighter', 'FFighter', 'FElf', 'FDarkElf', 'FDwarf', 'FOrc', 'MElf', 'MDarkElf', 'MDwarf', 'MOrc'];

const SCALE = new Map([['MOrc', 0.89], ['FOrc', 0.92], ['MDwarf', 1.21], ['FDwarf', 1.21]]);

export const race_scale = (race) => SCALE.get(race) ?? 1.04;

export const model_path = (race) => `/${race === 'MFighter' ? 'character' : race}.glb`;
