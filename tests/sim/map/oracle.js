// Reference values for the hex grid, computed by V8 with the server's own
// formulas. Usage: node oracle.js MODE IN OUT
//   hex:     IN (x, z) float64 pairs        -> OUT (q, r) float64 pairs
//   keys:    IN one hex-encoded key a line  -> OUT (q, r) float64 pairs
//   samples: IN (q, r) float64 pairs        -> OUT 19 (x, z) pairs per hex
'use strict';
const fs = require('fs');
const [mode, inPath, outPath] = process.argv.slice(2);

function worldToHex(x, z) {
  const qf = (x * 0.5773502691896257 + z / -3) * 0.0078125;
  const rf = (z * 0.6666666666666666) * 0.0078125;
  const sf = -qf - rf;
  let q = Math.round(qf), r = Math.round(rf);
  const s = Math.round(sf);
  const dq = Math.abs(q - qf), dr = Math.abs(r - rf), ds = Math.abs(s - sf);
  if (dq > dr && dq > ds) q = -r - s;
  else if (dr > ds) r = -q - s;
  return [q + 0, r + 0];
}

function samplePoints(q, r) {
  const cx = (q + 0.5 * r) * 221.70250336881628, cz = r * 192;
  const out = [];
  for (const [n, f] of [[1, 0], [6, 0.45], [12, 0.8]]) {
    for (let i = 0; i < n; i++) {
      const a = (i / n) * Math.PI * 2;
      out.push(Math.cos(a) * 128 * f + cx, Math.sin(a) * 128 * f + cz);
    }
  }
  return out;
}

function readPairs(path) {
  const buf = fs.readFileSync(path);
  return new Float64Array(buf.buffer, buf.byteOffset, buf.length / 8);
}

let out = [];
if (mode === 'hex') {
  const v = readPairs(inPath);
  for (let i = 0; i + 1 < v.length; i += 2) out.push(...worldToHex(v[i], v[i + 1]));
} else if (mode === 'keys') {
  const lines = fs.readFileSync(inPath, 'utf8').split('\n').filter((l) => l.length > 0);
  for (const line of lines) {
    const key = Buffer.from(line === '-' ? '' : line, 'hex').toString('utf8');
    const p = key.split(',');
    out.push(Number(p[0]), Number(p[1]));
  }
} else if (mode === 'samples') {
  const v = readPairs(inPath);
  for (let i = 0; i + 1 < v.length; i += 2) out.push(...samplePoints(v[i], v[i + 1]));
} else {
  throw new Error('unknown mode ' + mode);
}
fs.writeFileSync(outPath, Buffer.from(new Float64Array(out).buffer));
