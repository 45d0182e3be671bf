// Scales the fixed-size stage to the window without distorting it.
export const STAGE_SIZES = { expanded: [1240, 748], compact: [650, 890] };

export function stage_scale(compact, width, height) {
  const [w, h] = compact ? STAGE_SIZES.compact : STAGE_SIZES.expanded;
  return Math.min(width / w, height / h);
}

export function fit_stage(doc = document) {
  const view = doc.defaultView;
  const stage = doc.getElementById('stage');
  if (!stage || !view) return;
  const scale = stage_scale(doc.body.classList.contains('compact'), view.innerWidth, view.innerHeight);
  stage.style.setProperty('transform', `translate(-50%, -50%) scale(${scale})`);
}
