// PNG in and out without the canvas: the 2D canvas stores premultiplied
// alpha and applies colour chunks, so a picture with transparency (or a
// gAMA/iCCP chunk) would not come back with its own values. The values are
// taken as stored, as the command line reads them. Deflate is the
// browser's own (DecompressionStream / CompressionStream).

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export function isPng(bytes) {
  return bytes.length > 8 && SIGNATURE.every((b, i) => bytes[i] === b);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes a PNG into RGBA: { width, height, bits (8 or 16), pixels }, where
// 16-bit pixels are a Uint16Array of 0..65535. Throws an Error with a
// one-line reason for what it does not take (interlaced files).
export async function decodePng(bytes) {
  if (!isPng(bytes)) throw new Error('not a PNG file');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = 8, width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  let palette = null, trns = null;
  const idat = [];
  while (pos + 8 <= bytes.length) {
    const length = view.getUint32(pos);
    const name = String.fromCharCode(...bytes.subarray(pos + 4, pos + 8));
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (data.length !== length) throw new Error('the file is cut short');
    if (name === 'IHDR') {
      width = view.getUint32(pos + 8);
      height = view.getUint32(pos + 12);
      depth = data[8];
      type = data[9];
      interlace = data[12];
    } else if (name === 'PLTE') {
      palette = data;
    } else if (name === 'tRNS') {
      trns = data;
    } else if (name === 'IDAT') {
      idat.push(data);
    } else if (name === 'IEND') {
      break;
    }
    pos += 12 + length;
  }
  if (!width || !height) throw new Error('no image header');
  if (width * height > 8192 * 8192) throw new Error(`${width}x${height} is larger than this page takes`);
  if (interlace) throw new Error('interlaced PNG files are not read here');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (!channels) throw new Error(`colour type ${type} is not a PNG colour type`);
  const bitsPerPixel = channels * depth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const joined = new Uint8Array(idat.reduce((n, d) => n + d.length, 0));
  idat.reduce((at, d) => (joined.set(d, at), at + d.length), 0);
  const raw = await inflate(joined);
  if (raw.length < (stride + 1) * height) throw new Error('the image data is cut short');

  // Undo the row filters in place.
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0;
      const b = up ? up[i] : 0;
      const c = up && i >= bpp ? up[i - bpp] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) v += paeth(a, b, c);
      else if (filter !== 0) throw new Error(`row filter ${filter} is not a PNG filter`);
      row[i] = v & 255;
    }
  }

  const bits = depth === 16 ? 16 : 8;
  const count = width * height;
  const out = bits === 16 ? new Uint16Array(count * 4) : new Uint8Array(count * 4);
  const full = bits === 16 ? 65535 : 255;
  const sample = (y, index) => {
    // The index-th sample of row y, scaled to 8 bits for depths below 8 as
    // the image library scales them (1 -> 255, 2 -> 85 steps, 4 -> 17).
    if (depth === 16) return (rows[y * stride + index * 2] << 8) | rows[y * stride + index * 2 + 1];
    if (depth === 8) return rows[y * stride + index];
    const perByte = 8 / depth;
    const byte = rows[y * stride + Math.floor(index / perByte)];
    const shift = 8 - depth * ((index % perByte) + 1);
    const v = (byte >> shift) & ((1 << depth) - 1);
    return type === 3 ? v : (v * 255) / ((1 << depth) - 1);
  };
  const trnsKey = trns && (type === 0 || type === 2)
    ? Array.from({ length: type === 0 ? 1 : 3 }, (_, k) => (trns[k * 2] << 8) | trns[k * 2 + 1])
    : null;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      let r, g, b, a = full;
      if (type === 3) {
        const index = sample(y, x);
        if (!palette || index * 3 + 2 >= palette.length) throw new Error('a palette index is outside the palette');
        r = palette[index * 3]; g = palette[index * 3 + 1]; b = palette[index * 3 + 2];
        if (trns && index < trns.length) a = trns[index];
      } else if (type === 0 || type === 4) {
        r = g = b = sample(y, x * channels);
        if (type === 4) a = sample(y, x * channels + 1);
        else if (trnsKey && depth >= 8 && r === trnsKey[0]) a = 0;
      } else {
        r = sample(y, x * channels); g = sample(y, x * channels + 1); b = sample(y, x * channels + 2);
        if (type === 6) a = sample(y, x * channels + 3);
        else if (trnsKey && r === trnsKey[0] && g === trnsKey[1] && b === trnsKey[2]) a = 0;
      }
      out[o] = r; out[o + 1] = g; out[o + 2] = b; out[o + 3] = a;
    }
  }
  return { width, height, bits, pixels: out };
}

let crcTable = null;
function crc32(bytes, crc = 0xffffffff) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
  return crc;
}

function chunk(name, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = name.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// RGBA (8-bit Uint8Array or 16-bit Uint16Array 0..65535) as a PNG file with
// no colour chunk, so every reader takes its values as they are.
export async function encodePng(width, height, bits, pixels) {
  const bytesPerPixel = bits === 16 ? 8 : 4;
  const stride = width * bytesPerPixel;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    if (bits === 16) {
      for (let i = 0; i < width * 4; i++) {
        const v = pixels[y * width * 4 + i];
        row[i * 2] = v >> 8;
        row[i * 2 + 1] = v & 255;
      }
    } else {
      row.set(pixels.subarray(y * stride, (y + 1) * stride));
    }
  }
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = bits;
  header[9] = 6;  // RGBA
  const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header), chunk('IDAT', await deflate(raw)),
    chunk('IEND', new Uint8Array(0))];
  return new Blob(parts, { type: 'image/png' });
}
