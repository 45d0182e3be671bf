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

// After the window was first shown: resolves once the page has painted a frame in it (the document
// turned visible, then two frames), so that the launch screen shows while the main screen is
// prepared; at once when the interface sleeps (hidden to the tray), 350 ms at the latest for the
// document to turn visible.
export async function first_paint(ui, doc = document) {
  if (ui.sleeping) return;
  if (doc.hidden) {
    let listener;
    await within(new Promise((resolve) => doc.addEventListener('visibilitychange', (listener = resolve), { once: true })), 350);
    doc.removeEventListener('visibilitychange', listener);
  }
  await two_frames(ui, doc);
}
