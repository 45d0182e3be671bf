// The render probe of the self-test: the hero must paint a figure and move once clicked.
const BLOCK_W = 230, BLOCK_H = 440;

function read_block(view) {
  const { width, height } = view.canvas;
  return view.read(Math.floor(width / 2) - 115, Math.floor(height / 2) - 220, BLOCK_W, BLOCK_H);
}

export function run_probe({ root, model, motion, view, draw_frame, shadow, race, fps, textures }) {
  motion.clock = 0.1;
  draw_frame(false);
  const first = read_block(view);
  root.getElementById('interact').click();
  motion.clock = 1.2;
  draw_frame(false);
  const second = read_block(view);
  let painted = 0, changed = 0;
  for (let i = 3; i < first.length; i += 4) {
    if (first[i] > 5) painted++;
    if (first[i] !== second[i]) changed++;
  }
  if (painted < 1500 || changed < 100 || !motion.gesture || !shadow) throw new Error(`Model render failed ${painted} ${changed}`);
  const win = root.defaultView;
  return {
    painted, changed, hat: model.look.hat, armor: model.look.name, dpr: win.devicePixelRatio,
    width: win.innerWidth, height: win.innerHeight, race, clips: model.clips.length, textures, fps,
    engine: view.engine, sets: model.outfits.flat().length, action: motion.gesture,
  };
}
