// Decoding the outfit's textures: only the images it uses and the two effect images are decoded,
// each PNG through a temporary object URL; the software view copies them into pixel arrays.
export async function decode_images(model, outfit) {
  const wanted = new Set([...outfit.materials, model.electric, model.snow]);
  const decoded = await Promise.all(model.images.map(async (bytes, i) => {
    if (!wanted.has(i)) return null;
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return img;
    } finally {
      URL.revokeObjectURL(url);
    }
  }));
  model.images = [];
  return decoded;
}

export function pixels_of(images) {
  const scratch = document.createElement('canvas');
  const ctx = scratch.getContext('2d', { willReadFrequently: true });
  return images.map((img) => {
    if (!img) return null;
    scratch.width = img.naturalWidth;
    scratch.height = img.naturalHeight;
    ctx.clearRect(0, 0, scratch.width, scratch.height);
    ctx.drawImage(img, 0, 0);
    const { data, width, height } = ctx.getImageData(0, 0, scratch.width, scratch.height);
    return { data, width, height };
  });
}
