// The scene on a web view without compositing: there every hero frame makes the view repaint the
// scene under the hero's rectangle, and the scene's picture, its three gradients and its filter
// are most of that cost. So the scene is painted once into a canvas of the stage's pixels, with the
// same layers and filter, and shown in their place; it is painted again when the scene, the season
// or the layout changes. The lamp glows stay live above it.

const URL_LAYER = /^url\(\s*(['"]?)(.*?)\1\s*\)$/;

// Splits at the commas outside parentheses.
export function split_top(text) {
  const parts = [];
  let depth = 0, start = 0;
  for (let k = 0; k < text.length; k++) {
    const c = text[k];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) (parts.push(text.slice(start, k).trim()), (start = k + 1));
  }
  parts.push(text.slice(start).trim());
  return parts.filter(Boolean);
}

// One colour stop: "<colour> <n>%" (a position is always given in the scene's gradients).
function parse_stop(text) {
  const match = text.match(/^(.*\S)\s+(-?[\d.]+)%$/);
  return match ? { colour: match[1], at: Number(match[2]) / 100 } : null;
}

const SIDES = { 'to top': 0, 'to right': 90, 'to bottom': 180, 'to left': 270 };
const linear_angle = (text) => {
  const deg = text.match(/^(-?[\d.]+)deg$/);
  return deg ? Number(deg[1]) : SIDES[text] ?? null;
};

// The layers of a computed background-image, top first: { kind: 'url', url } |
// { kind: 'linear', angle (deg), stops } | { kind: 'radial', rx, ry, x, y (fractions of the box), stops };
// null when a layer is of a kind this painter does not know (the styles then stay as they are).
export function parse_layers(value) {
  if (!value || value === 'none') return null;
  const layers = [];
  for (const layer of split_top(value)) {
    const url = layer.match(URL_LAYER);
    if (url) {
      layers.push({ kind: 'url', url: url[2] });
      continue;
    }
    const fn = layer.match(/^(linear|radial)-gradient\((.*)\)$/s);
    if (!fn) return null;
    const args = split_top(fn[2]);
    let stops;
    if (fn[1] === 'linear') {
      // the direction is left out when it is the default, to bottom
      const angle = linear_angle(args[0]);
      stops = args.slice(angle === null ? 0 : 1).map(parse_stop);
      layers.push({ kind: 'linear', angle: angle ?? 180, stops });
    } else {
      const shape = args[0].match(/^(?:ellipse\s+)?([\d.]+)%\s+([\d.]+)%\s+at\s+([\d.]+)%\s+([\d.]+)%$/);
      if (!shape) return null;
      stops = args.slice(1).map(parse_stop);
      const [rx, ry, x, y] = shape.slice(1).map((n) => Number(n) / 100);
      layers.push({ kind: 'radial', rx, ry, x, y, stops });
    }
    if (stops.length < 2 || stops.some((s) => !s)) return null;
  }
  return layers;
}

// Where a picture of w x h lands in a box of W x H with `background-size: cover` centred.
export function cover_rect(w, h, W, H) {
  const s = Math.max(W / w, H / h);
  return [(W - w * s) / 2, (H - h * s) / 2, w * s, h * s];
}

// The end points of a CSS linear gradient of the given angle over a box of W x H.
export function gradient_line(angle, W, H) {
  const a = (angle * Math.PI) / 180;
  const dx = Math.sin(a), dy = -Math.cos(a);
  const half = (Math.abs(W * dx) + Math.abs(H * dy)) / 2;
  return [W / 2 - dx * half, H / 2 - dy * half, W / 2 + dx * half, H / 2 + dy * half];
}

function paint_layer(ctx, layer, W, H, pictures) {
  if (layer.kind === 'url') {
    const picture = pictures.get(layer.url);
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(picture, ...cover_rect(picture.naturalWidth, picture.naturalHeight, W, H));
    return;
  }
  ctx.save();
  let gradient;
  if (layer.kind === 'linear') {
    gradient = ctx.createLinearGradient(...gradient_line(layer.angle, W, H));
  } else {
    // an ellipse is a circle of the horizontal radius squeezed vertically
    const rx = layer.rx * W, ry = layer.ry * H;
    ctx.translate(layer.x * W, layer.y * H);
    ctx.scale(1, ry / rx);
    ctx.translate(-layer.x * W, -layer.y * H);
    gradient = ctx.createRadialGradient(layer.x * W, layer.y * H, 0, layer.x * W, layer.y * H, rx);
  }
  for (const stop of layer.stops) gradient.addColorStop(stop.at, stop.colour);
  ctx.fillStyle = gradient;
  // the whole plane, whatever the transform; the canvas clips it
  ctx.fillRect(-1e5, -1e5, 2e5, 2e5);
  ctx.restore();
}

const load_picture = (doc, url) => new Promise((resolve, reject) => {
  const picture = new doc.defaultView.Image();
  picture.referrerPolicy = 'no-referrer';
  picture.onload = () => resolve(picture);
  picture.onerror = () => reject(new Error(`scene picture ${url}`));
  picture.src = url;
});

// The colour matrices of the filter functions, rows of [r, g, b] weights, in sRGB as the element's
// filter applies them.
const MATRICES = {
  saturate: (s) => [
    [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s],
  ],
  sepia: (a, k = 1 - Math.min(1, a)) => [
    [0.393 + 0.607 * k, 0.769 - 0.769 * k, 0.189 - 0.189 * k],
    [0.349 - 0.349 * k, 0.686 + 0.314 * k, 0.168 - 0.168 * k],
    [0.272 - 0.272 * k, 0.534 - 0.534 * k, 0.131 + 0.869 * k],
  ],
  grayscale: (a, k = 1 - Math.min(1, a)) => [
    [0.2126 + 0.7874 * k, 0.7152 - 0.7152 * k, 0.0722 - 0.0722 * k],
    [0.2126 - 0.2126 * k, 0.7152 + 0.2848 * k, 0.0722 - 0.0722 * k],
    [0.2126 - 0.2126 * k, 0.7152 - 0.7152 * k, 0.0722 + 0.9278 * k],
  ],
  brightness: (b) => [[b, 0, 0], [0, b, 0], [0, 0, b]],
};

// The steps of a computed filter as matrices; null for a function this painter does not know.
export function parse_filter(value) {
  if (!value || value === 'none') return [];
  const steps = [];
  for (const [, name, amount, percent] of value.matchAll(/([a-z-]+)\(\s*(-?[\d.]+)(%?)\s*\)/g)) {
    if (!MATRICES[name]) return null;
    steps.push(MATRICES[name](Number(amount) / (percent ? 100 : 1)));
  }
  const whole = value.replace(/[a-z-]+\(\s*-?[\d.]+%?\s*\)/g, '').trim();
  return whole || !steps.length ? null : steps;
}

// Applies the steps to RGBA pixels in place; each step's result is clamped, as between the effects
// of a filter chain.
export function apply_filter(data, steps) {
  for (let p = 0; p < data.length; p += 4) {
    let r = data[p], g = data[p + 1], b = data[p + 2];
    for (const m of steps) {
      const nr = m[0][0] * r + m[0][1] * g + m[0][2] * b;
      const ng = m[1][0] * r + m[1][1] * g + m[1][2] * b;
      const nb = m[2][0] * r + m[2][1] * g + m[2][2] * b;
      r = nr < 0 ? 0 : nr > 255 ? 255 : nr;
      g = ng < 0 ? 0 : ng > 255 ? 255 : ng;
      b = nb < 0 ? 0 : nb > 255 ? 255 : nb;
    }
    data[p] = r;
    data[p + 1] = g;
    data[p + 2] = b;
  }
}

// Paints the scene's layers with its filter into a canvas of the element's device pixels; null when
// a layer or a filter function is not understood.
async function paint_scene(doc, element) {
  const view = doc.defaultView;
  const style = view.getComputedStyle(element);
  const layers = parse_layers(style.backgroundImage);
  const W = element.clientWidth, H = element.clientHeight;
  if (!layers || !W || !H) return null;
  const ratio = view.devicePixelRatio || 1;
  const filter = style.filter && style.filter !== 'none' ? style.filter : 'none';
  const steps = parse_filter(filter);
  if (!steps) return null;
  const pictures = new Map();
  for (const layer of layers) if (layer.kind === 'url') pictures.set(layer.url, await load_picture(doc, layer.url));
  const out = doc.createElement('canvas');
  out.width = Math.round(W * ratio);
  out.height = Math.round(H * ratio);
  const ctx = out.getContext('2d');
  ctx.scale(ratio, ratio);
  for (const layer of [...layers].reverse()) paint_layer(ctx, layer, W, H, pictures);
  // the filter acts on the layers together, as the element's filter does (a picture of another
  // site cannot be read back: the element then keeps its own styles)
  if (steps.length) {
    const pixels = ctx.getImageData(0, 0, out.width, out.height);
    apply_filter(pixels.data, steps);
    ctx.putImageData(pixels, 0, 0);
  }
  return { canvas: out, filter };
}

// What the element's own styles paint: its layers, filter and size (read with the baked look off).
function scene_key(doc, element) {
  const baked = element.classList.contains('baked');
  element.classList.remove('baked');
  const style = doc.defaultView.getComputedStyle(element);
  const key = `${style.backgroundImage}|${style.filter}|${element.clientWidth}x${element.clientHeight}|${doc.defaultView.devicePixelRatio}`;
  if (baked) element.classList.add('baked');
  return key;
}

// Keeps the element's scene baked while the page lives; the element's own styles show until the
// first bake is done and whenever a bake cannot be made.
export function bake_scene(doc = document, selector = '.landscape') {
  const element = doc.querySelector(selector);
  if (!element) return () => {};
  let serial = 0, key = '';
  const rebake = async () => {
    const now = scene_key(doc, element);
    if (now === key) return;
    key = now;
    const mine = ++serial;
    element.classList.remove('baked');
    let made = null;
    try {
      made = await paint_scene(doc, element);
    } catch (error) {
      console.warn('Scene left unbaked:', error);
    }
    if (mine !== serial) return;
    if (!made) {
      element.querySelector('canvas.bake')?.remove();
      return;
    }
    made.canvas.className = 'bake';
    element.style.setProperty('--baked-filter', made.filter);
    const old = element.querySelector('canvas.bake');
    if (old) old.replaceWith(made.canvas);
    else element.prepend(made.canvas);
    element.classList.add('baked');
  };
  // the scene follows the season, the site's picture and the layout
  const view = doc.defaultView;
  const watch = new view.MutationObserver(rebake);
  const app = doc.getElementById('app');
  const attributes = { attributes: true, attributeFilter: ['style', 'data-season', 'class'] };
  if (app) watch.observe(app, attributes);
  watch.observe(doc.body, attributes);
  const resize = new view.ResizeObserver(rebake);
  resize.observe(element);
  rebake();
  return () => {
    watch.disconnect();
    resize.disconnect();
  };
}
