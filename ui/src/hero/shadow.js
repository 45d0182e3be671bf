// The hero's shadow on the dais: the look's triangles flattened onto the floor plane, and soft
// contact spots under the feet. Repainted only when the pose or the angle changes visibly.
import { paint_floor } from './floor.js';

const CONTACTS = [40, 41, 45, 46];
const KEY_JOINTS = [6, 11, 25, 40, 45];

export function project_shadow(model, angle, scale) {
  const u = 564 * 1.79 * scale;
  const cos = Math.cos(angle), sin = Math.sin(angle);
  const P = model.positions;
  const xy = new Float32Array((P.length / 3) * 2);
  for (let v = 0, o = 0; v < P.length; v += 3, o += 2) {
    const x = P[v], y = P[v + 1], z = P[v + 2];
    const X = (x * cos + z * sin) * u, Z = (z * cos - x * sin) * u, L = y * u - 4;
    xy[o] = X + 0.16 * L;
    xy[o + 1] = 0.118 * (Z + 0.45 * L);
  }
  const contact = CONTACTS.map((k) => {
    const e = model.bones[k].mat.elements;
    const x = e[12], y = e[13], z = e[14];
    return [(x * cos + z * sin) * u, 0.118 * (z * cos - x * sin) * u, Math.min(1, Math.max(0, 1.4 - 18 * y))];
  });
  return { xy, contact };
}

export function shadow_key(model, angle) {
  const parts = [model.look.name, angle.toFixed(3)];
  for (const k of KEY_JOINTS) {
    const e = model.bones[k].mat.elements;
    parts.push(Math.round(e[12] * 260), Math.round(e[13] * 260), Math.round(e[14] * 260));
  }
  return parts.join(',');
}

// Whether a drawn frame paints the shadow too. Where the processor draws the view, the shadow (a
// path of every triangle, filled, and the floor under it painted again) follows the moving figure
// on every other frame; in still mode, where the figure stops after its last frame, on every one.
export function make_shadow_pace(processor) {
  let frame = 0;
  return (still) => still || !processor() || frame++ % 2 === 0;
}

function context_of(canvas) {
  try {
    return canvas ? canvas.getContext('2d') : null;
  } catch {
    return null;
  }
}

export function make_shadow_painter(THREE, model, scale, root = document) {
  const dais = context_of(root.getElementById('dais'));
  const shade = context_of(root.getElementById('knightShadow'));
  if (!dais || !shade) return () => {};
  const floor = paint_floor(THREE, 2);
  dais.putImageData(new ImageData(floor.data, floor.width, floor.height), 0, 0);
  let last = null;
  return function paint(angle) {
    const key = shadow_key(model, angle);
    if (key === last) return;
    last = key;
    const { xy, contact } = project_shadow(model, angle, scale);
    shade.setTransform(2, 0, 0, 2, 448, 60);
    shade.clearRect(-224, -30, 448, 92);
    shade.save();
    shade.beginPath();
    shade.ellipse(0, 0, 205, 24.2, 0, 0, Math.PI * 2);
    shade.clip();
    shade.beginPath();
    for (const faces of model.look.faces) {
      for (let f = 0; f + 2 < faces.length; f += 3) {
        const a = faces[f] * 2, b = faces[f + 1] * 2, c = faces[f + 2] * 2;
        const area = (xy[b] - xy[a]) * (xy[c + 1] - xy[a + 1]) - (xy[b + 1] - xy[a + 1]) * (xy[c] - xy[a]);
        if (area < 0) continue;
        shade.moveTo(xy[a], xy[a + 1]);
        shade.lineTo(xy[b], xy[b + 1]);
        shade.lineTo(xy[c], xy[c + 1]);
        shade.closePath();
      }
    }
    shade.fillStyle = 'rgba(0,4,12,.60)';
    shade.fill();
    for (const [x, y, a] of contact) {
      shade.save();
      shade.translate(x, y);
      shade.scale(1, 0.27);
      const glow = shade.createRadialGradient(0, 0, 0, 0, 0, 42);
      glow.addColorStop(0, `rgba(0,1,5,${a})`);
      glow.addColorStop(0.5, `rgba(0,3,8,${0.7 * a})`);
      glow.addColorStop(1, 'rgba(0,3,8,0)');
      shade.fillStyle = glow;
      shade.fillRect(-42, -42, 84, 84);
      shade.restore();
    }
    shade.restore();
  };
}
