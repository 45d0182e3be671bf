// The WebGL view: three.js only supplies the renderer, geometry, textures and shader materials;
// projection, lighting and the tone curve are our own shaders, matching the software renderer.
import { bolt_pan, image_materials, snow_drift } from './shading.js';

const VERTEX = `
uniform float spin;
uniform float scaleY;
varying vec3 vNormal;
varying vec2 vUv;
void main() {
  float c = cos(spin), s = sin(spin);
  float x = position.x * c + position.z * s;
  float z = -position.x * s + position.z * c;
  vNormal = vec3(normal.x * c + normal.z * s, normal.y, -normal.x * s + normal.z * c);
  vUv = uv;
  float k = 3.58 * scaleY;
  gl_Position = vec4(x * k * (564.0 / 720.0), ((position.y - 0.118 * z) * k - 0.852) * (564.0 / 624.0), -z - 0.118 * position.y, 1.0);
}`;

const FRAGMENT = `
uniform sampler2D armor;
uniform float cutoff;
uniform float exposure;
uniform float shine;
uniform float lightning;
uniform float snowfall;
uniform vec3 glint;
uniform sampler2D boltMap;
uniform vec2 pan;
uniform sampler2D snowMap;
uniform vec2 drift;
varying vec3 vNormal;
varying vec2 vUv;
void main() {
  vec4 base = texture2D(armor, vUv);
  if (base.a < cutoff) discard;
  vec3 N = normalize(vNormal);
  float key = max(0.0, dot(N, vec3(-0.51, 0.69, 0.52)));
  float back = max(0.0, dot(N, vec3(0.86, 0.46, -0.22)));
  float rim = pow(max(0.0, 1.0 - abs(N.z)), 2.6) * (0.3 + 0.7 * max(0.0, N.x)) + 0.55 * back * back * back;
  float spec = pow(max(0.0, dot(N, vec3(-0.33, 0.41, 0.851))), 25.0) * 0.35;
  vec3 tex = base.rgb;
  if (snowfall > 0.5) tex = 0.48 * dot(tex, vec3(0.213, 0.715, 0.072)) + 0.52 * tex;
  vec3 colour = tex * vec3(1.07, 1.0, 0.96) * (0.69 + 0.86 * key + 0.26 * max(0.0, N.z) + 0.19 * max(0.0, N.x));
  vec3 rgb = 255.0 * (colour * exposure + glint * rim * 0.667 + vec3(0.96, 0.88, 0.79) * spec * shine);
  if (snowfall > 0.5) rgb += texture2D(snowMap, vUv + drift).rgb * vec3(1.08, 1.12, 1.2) * 255.0;
  if (lightning > 0.5) {
    vec4 arc = texture2D(boltMap, vUv + pan);
    rgb += arc.rgb * arc.a * base.a * 364.0;
  }
  vec3 toned = mix(rgb, 255.0 - 5041.0 / max(rgb - 113.0, vec3(71.0)), step(184.0, rgb));
  gl_FragColor = vec4(toned / 255.0, 1.0);
}`;

export const buffer_size = (rate) => (rate === 15 ? [720, 624] : [1080, 936]);

// GL drawn by the processor (Mesa's llvmpipe and softpipe, SwiftShader, the Windows basic driver): every WebGL frame and
// every composition of the window then costs processor time on all cores.
const SOFTWARE_GL = /llvmpipe|softpipe|swiftshader|lavapipe|basic render driver|software rasterizer|software renderer/i;

// The renderer's own name when the browser tells it, else the masked one.
export function gl_renderer_name(gl) {
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  return String((info && gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) || gl.getParameter(gl.RENDERER) || '');
}

export const is_software_gl = (name) => SOFTWARE_GL.test(name);

// Looks at the GL of a throwaway context before the hero's own is made, since antialiasing is
// fixed when a context is made; the probe's context is given back at once.
export function probe_software_gl(doc = document) {
  const gl = doc.createElement('canvas').getContext('webgl');
  if (!gl) return false;
  try {
    return is_software_gl(gl_renderer_name(gl));
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
}

// rate: the controller's current frame rate, read at every draw. software: the GL is drawn by the
// processor, where multisampling costs most of a frame, so it is left off.
export function make_webgl_renderer(THREE, model, images, canvas, rate = () => 30, software = false) {
  THREE.ColorManagement.enabled = false;
  const renderer = new THREE.WebGLRenderer({ canvas, alpha: true, antialias: !software, powerPreference: 'low-power' });
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  renderer.setPixelRatio(1);
  renderer.setClearColor(0x000000, 0);
  canvas.style.setProperty('width', '100%');
  canvas.style.setProperty('height', '100%');

  const texture = (image, setup) => {
    const t = new THREE.Texture(image);
    t.flipY = false;
    t.colorSpace = THREE.NoColorSpace;
    setup?.(t);
    t.needsUpdate = true;
    return t;
  };
  const repeat = (t) => {
    t.wrapS = t.wrapT = THREE.RepeatWrapping;
  };
  const shared = {
    spin: { value: 0 },
    scaleY: { value: 1 },
    glint: { value: new THREE.Vector3(1, 0.7, 0.4) },
    boltMap: { value: texture(images[model.electric], (t) => {
      repeat(t);
      t.minFilter = THREE.LinearFilter;
      t.generateMipmaps = false;
    }) },
    pan: { value: new THREE.Vector2() },
    snowMap: { value: texture(images[model.snow], repeat) },
    drift: { value: new THREE.Vector2() },
  };
  const anisotropy = Math.min(4, renderer.capabilities.getMaxAnisotropy());
  const settings = image_materials(model, images);
  const materials = settings.map((m, i) => m && new THREE.ShaderMaterial({
    vertexShader: VERTEX,
    fragmentShader: FRAGMENT,
    side: THREE.DoubleSide,
    uniforms: {
      ...shared,
      armor: { value: texture(images[i], (t) => { t.anisotropy = anisotropy; }) },
      cutoff: { value: m.cutoff },
      exposure: { value: m.exposure },
      shine: { value: m.shine },
      lightning: { value: m.lightning },
      snowfall: { value: m.snowfall },
    },
  }));

  const geometry = new THREE.BufferGeometry();
  const position = new THREE.BufferAttribute(model.positions, 3).setUsage(THREE.DynamicDrawUsage);
  const normal = new THREE.BufferAttribute(model.normals, 3).setUsage(THREE.DynamicDrawUsage);
  geometry.setAttribute('position', position);
  geometry.setAttribute('normal', normal);
  geometry.setAttribute('uv', new THREE.BufferAttribute(model.uv, 2));
  const longest = Math.max(...model.outfits.flat().map((o) => o.faces.reduce((n, f) => n + f.length, 0)));
  const index = new THREE.BufferAttribute(new Uint16Array(longest), 1).setUsage(THREE.DynamicDrawUsage);
  geometry.setIndex(index);
  const mesh = new THREE.Mesh(geometry, materials);
  mesh.frustumCulled = false;
  const scene = new THREE.Scene();
  scene.add(mesh);
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.01, 10);
  camera.position.z = 1;

  let drawnRate = null, drawnLook = null;
  return function draw_hero(angle, scale, glint, time = 0) {
    const now = rate();
    if (now !== drawnRate) {
      const [w, h] = buffer_size(now);
      renderer.setSize(w, h, false);
      drawnRate = now;
    }
    shared.pan.value.fromArray(bolt_pan(time));
    shared.drift.value.fromArray(snow_drift(time));
    if (model.look !== drawnLook) {
      geometry.clearGroups();
      let at = 0;
      model.look.faces.forEach((faces, item) => {
        index.array.set(faces, at);
        geometry.addGroup(at, faces.length, model.look.materials[item]);
        at += faces.length;
      });
      geometry.setDrawRange(0, at);
      index.needsUpdate = true;
      drawnLook = model.look;
    }
    shared.spin.value = angle;
    shared.scaleY.value = scale;
    shared.glint.value.fromArray(glint);
    position.needsUpdate = true;
    normal.needsUpdate = true;
    renderer.render(scene, camera);
    if (renderer.info.programs.some((p) => p.diagnostics && !p.diagnostics.runnable)) throw new Error('WebGL shader error');
  };
}
