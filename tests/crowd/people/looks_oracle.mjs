// Reference values for the people looks, computed the way the server's
// JavaScript computes them.
// Usage: node looks_oracle.mjs IN OUT
// IN has one case a line:
//   k HEX              key as hex of its UTF-8 bytes -> fnv and default look
//   w SKIN HAIR STYLE SHIRT TROUSERS MARK2 RANK (decimal)
//                      -> headwear bit and headwear draw
//   m A B T            colours in decimal, t as 16 hex digits of its bits
//                      -> mixed colour
// OUT has one line per case: decimal numbers separated by spaces.
import { readFileSync, writeFileSync } from 'node:fs';

function fnv(s) {
  let h = 0x811c9dc5;
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    const v = cp < 0x10000 ? cp : ch.charCodeAt(0);
    h = Math.imul(h ^ v, 16777619) >>> 0;
  }
  return h >>> 0;
}

function defaultLook(key) {
  const h = fnv(key);
  let m = (h ^ (h >>> 16)) >>> 0;
  m = Math.imul(m, 0x85ebca6b) >>> 0;
  m = (m ^ (m >>> 13)) >>> 0;
  m = Math.imul(m, 0xc2b2ae35) >>> 0;
  m = (m ^ (m >>> 16)) >>> 0;
  const beards = [2, 3, 0, 0, 0, 0];
  return [
    (h >>> 24) & 1,
    (h >>> 4) % 6,
    (h >>> 8) % 6,
    (m & 1) * 5 + ((h >>> 16) % 5),
    h % 10,
    (h >>> 12) % 5,
    (h >>> 20) & 3,
    ((h >>> 26) % 3) === 0 ? 1 : beards[(m >>> 1) % 6],
  ];
}

function headwear(skin, hair, style, shirt, trousers, mark2, rank) {
  const acc = ((skin * 73856093) >>> 0) ^ ((hair * 19349663) >>> 0) ^ ((style * 83492791) >>> 0) ^
    ((shirt * 2654435761) >>> 0) ^ ((trousers * 40503) >>> 0);
  const s1 = (((acc | 0) * 1103515245 + 12345) >>> 0) & 0x7fffffff;
  const bit = (s1 / 2147483647 < 0.75 && !mark2) ? 1 : 0;
  let draw = 0;
  if (!mark2 && rank === 0) {
    const s2 = ((s1 * 1103515245 + 12345) >>> 0) & 0x7fffffff;
    draw = Math.floor(s2 / 2147483647 * 4) & 3;
  }
  return [bit, draw];
}

function lin(c) {
  return c < 0.04045 ? 0.0773993808 * c : Math.pow(0.9478672986 * c + 0.0521327014, 2.4);
}

function mixHex(a, b, t) {
  let out = 0;
  for (const shift of [16, 8, 0]) {
    const la = lin(((a >>> shift) & 255) / 255);
    const lb = lin(((b >>> shift) & 255) / 255);
    const v = la + (lb - la) * t;
    const s = v < 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 0.41666) - 0.055;
    const x = s * 255;
    let r = Math.sign(x) * Math.round(Math.abs(x));  // halves away from zero
    if (!(r > 0)) r = 0;
    if (r > 255) r = 255;
    out = out * 1 + (r * 2 ** shift);
  }
  return out;
}

const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);
function fromBits(h) {
  u32[1] = parseInt(h.slice(0, 8), 16);
  u32[0] = parseInt(h.slice(8, 16), 16);
  return f64[0];
}

const lines = readFileSync(process.argv[2], 'latin1').split('\n');
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const w = line.split(' ');
  if (w[0] === 'k') {
    const key = Buffer.from(w[1] ?? '', 'hex').toString('utf8');
    out.push([fnv(key), ...defaultLook(key)].join(' '));
  } else if (w[0] === 'w') {
    const n = w.slice(1).map(Number);
    out.push(headwear(...n).join(' '));
  } else if (w[0] === 'm') {
    out.push(String(mixHex(Number(w[1]), Number(w[2]), fromBits(w[3]))));
  } else {
    throw new Error(`bad case: ${line}`);
  }
}
writeFileSync(process.argv[3], out.join('\n') + '\n');
