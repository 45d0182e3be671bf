// The hero of the main screen. Until the 3D view exists here, building a hero fails, and start-up
// shows the still picture in its place.
export const RACE_MODELS = {
  MFighter: '/character.glb',
  FFighter: '/FFighter.glb',
  MElf: '/MElf.glb',
  FElf: '/FElf.glb',
  MDarkElf: '/MDarkElf.glb',
  FDarkElf: '/FDarkElf.glb',
  MOrc: '/MOrc.glb',
  FOrc: '/FOrc.glb',
  MDwarf: '/MDwarf.glb',
  FDwarf: '/FDwarf.glb',
};

export function pick_race() {
  return 'MFighter';
}

export async function load_hero(ui, race, appearance) {
  const response = await fetch(RACE_MODELS[race] ?? RACE_MODELS.MFighter);
  if (!response.ok) throw new Error(`Missing model ${response.status}`);
  return start_hero(ui, await response.arrayBuffer(), race, appearance);
}

export async function start_hero() {
  throw new Error('3D view unavailable');
}
