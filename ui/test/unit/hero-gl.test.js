// Which GL the hero's WebGL view runs on: the renderer's own name when the browser tells it (a
// masked one otherwise), and whether that GL is drawn by the processor.
import { describe, expect, it } from 'vitest';
import { gl_renderer_name, is_software_gl, probe_software_gl } from '../../src/hero/webgl.js';

const RENDERER = 0x1f01, UNMASKED = 0x9246;
function fake_gl(masked, unmasked) {
  const lost = { count: 0 };
  return {
    lost,
    RENDERER,
    getParameter: (name) => (name === RENDERER ? masked : name === UNMASKED ? unmasked : null),
    getExtension: (name) =>
      name === 'WEBGL_debug_renderer_info' ? (unmasked === undefined ? null : { UNMASKED_RENDERER_WEBGL: UNMASKED })
        : name === 'WEBGL_lose_context' ? { loseContext: () => lost.count++ } : null,
  };
}

describe('software GL', () => {
  it('reads the unmasked renderer name, else the masked one', () => {
    expect(gl_renderer_name(fake_gl('WebKit WebGL', 'llvmpipe (LLVM 15.0.6, 256 bits)'))).toBe('llvmpipe (LLVM 15.0.6, 256 bits)');
    expect(gl_renderer_name(fake_gl('WebKit WebGL'))).toBe('WebKit WebGL');
    expect(gl_renderer_name(fake_gl('WebKit WebGL', ''))).toBe('WebKit WebGL');
  });

  it.each([
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['Mesa softpipe', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['Google SwiftShader', true],
    ['ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['ANGLE (NVIDIA, NVIDIA GeForce GTX 1060 Direct3D11 vs_5_0 ps_5_0, D3D11)', false],
    ['Apple GPU', false],
    ['', false],
  ])('%s drawn by the processor: %s', (name, software) => {
    expect(is_software_gl(name)).toBe(software);
  });

  it('gives the probe context back and answers no when there is no WebGL', () => {
    const gl = fake_gl('WebKit WebGL', 'llvmpipe (LLVM 15.0.6, 256 bits)');
    const doc = (context) => ({ createElement: () => ({ getContext: () => context }) });
    expect([probe_software_gl(doc(gl)), gl.lost.count]).toEqual([true, 1]);
    expect(probe_software_gl(doc(null))).toBe(false);
  });
});
