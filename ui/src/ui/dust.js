// The embers around the hero: 115 motes placed by a Park-Miller generator with a fixed seed, so the
// picture is the same at every start.
export const MOTES = 115;

export function park_miller(seed = 71) {
  let state = seed;
  return () => {
    state = (state * 16807) % 2147483647;
    return state / 2147483647;
  };
}

export function dust_layout(count = MOTES) {
  const draw = park_miller();
  const motes = [];
  for (let i = 0; i < count; i++) {
    const angle = draw() * 2 * Math.PI;
    const radius = 146 + draw() * 151;
    const size = 0.6 + draw() * 2.1;
    const duration = 3 + draw() * 5;
    const delay = -(draw() * 7);
    motes.push({
      top: 302 + radius * Math.sin(angle),
      left: 300 + radius * Math.cos(angle),
      size,
      duration,
      delay,
    });
  }
  return motes;
}

export function place_dust(container) {
  if (!container) return;
  const doc = container.ownerDocument;
  const motes = dust_layout().map((mote) => {
    const element = doc.createElement('i');
    element.style.setProperty('top', `${mote.top}px`);
    element.style.setProperty('left', `${mote.left}px`);
    element.style.setProperty('width', `${mote.size}px`);
    element.style.setProperty('height', `${mote.size}px`);
    element.style.setProperty('--duration', `${mote.duration}s`);
    element.style.setProperty('--delay', `${mote.delay}s`);
    return element;
  });
  container.replaceChildren(...motes);
}
