// Decodes a PNG file with pngjs and prints its size, colour type and the SHA-256 of its RGBA
// pixels. Usage: node decode_png.js FILE.png
const fs = require('fs');
const crypto = require('crypto');
const { PNG } = require('pngjs');

const png = PNG.sync.read(fs.readFileSync(process.argv[2]));
console.log(JSON.stringify({
  width: png.width,
  height: png.height,
  colorType: png.colorType,
  depth: png.depth,
  sha256: crypto.createHash('sha256').update(png.data).digest('hex'),
}));
