// PNG encoding of generated textures: 8-bit RGB or RGBA with only IHDR, IDAT and IEND,
// so every decoder yields exactly the stored bytes (no gamma or colour-profile chunks).
import pngjs from 'pngjs';

const { PNG } = pngjs;

export function encode_png(image) {
  const { width, height, data, alpha } = image;
  const png = new PNG({ width, height, colorType: alpha ? 6 : 2, inputColorType: 6, inputHasAlpha: true });
  png.data = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  return PNG.sync.write(png, { colorType: alpha ? 6 : 2, inputColorType: 6, inputHasAlpha: true, deflateLevel: 9 });
}

export function decode_png(bytes) {
  const png = PNG.sync.read(Buffer.from(bytes));
  return { width: png.width, height: png.height, data: new Uint8Array(png.data.buffer, png.data.byteOffset, png.data.byteLength) };
}
