// Small waits of start-up: a promise with a time cap, and two animation frames.
export function within(promise, ms) {
  let timer;
  const cap = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return Promise.race([Promise.resolve(promise).catch(() => {}), cap]).finally(() => clearTimeout(timer));
}

// Resolves at once when nothing is painted (a hidden document or a sleeping interface), else after
// two animation frames, or 180 ms at the latest.
export function two_frames(ui, doc = document) {
  if (doc.hidden || ui.sleeping) return Promise.resolve();
  const view = doc.defaultView;
  return within(
    new Promise((resolve) => view.requestAnimationFrame(() => view.requestAnimationFrame(() => resolve()))),
    180,
  );
}

export function decoded(image) {
  if (!image) return Promise.resolve();
  return image.decode ? image.decode().catch(() => {}) : Promise.resolve();
}
