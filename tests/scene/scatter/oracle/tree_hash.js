// Reference for the scatter's tree hash: the JavaScript expression over
// (x, z) pairs. Usage: node tree_hash.js hash IN OUT, where IN holds x, z
// pairs and OUT one hash per pair, as little-endian float64 arrays.
'use strict';
const fs = require('fs');

const [mode, inPath, outPath] = process.argv.slice(2);
if (mode !== 'hash') throw new Error('unknown mode ' + mode);
const buf = fs.readFileSync(inPath);
const input = new Float64Array(buf.buffer, buf.byteOffset, buf.length / 8);
const out = new Float64Array(input.length / 2);
for (let i = 0; i < out.length; i++) {
  const x = input[2 * i];
  const z = input[2 * i + 1];
  out[i] = ((Math.sin(x * 12.9898 + z * 78.233) * 43758.5453) % 1 + 1) % 1;
}
fs.writeFileSync(outPath, Buffer.from(out.buffer));
