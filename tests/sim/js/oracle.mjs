// Reference values from the JavaScript engine for the js numerics tests.
// Usage: node oracle.mjs IN OUT
// IN holds one case a line: an operation name, then its arguments separated
// by spaces. Numbers are 16-hex-digit IEEE-754 bit patterns; the text
// argument of "num" is the hex of its UTF-8 bytes; the digit count of
// "fixed" is decimal. OUT receives one line per case: a bit pattern for
// numeric results, the text itself for "str" and "fixed".
// The files run to tens of megabytes, so both are handled as raw bytes.
import { readFileSync, writeFileSync } from 'node:fs';

const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);  // little-endian: [low, high]
const HEX = new Int8Array(256).fill(-1);
for (let i = 0; i < 10; i++) HEX[48 + i] = i;
for (let i = 0; i < 6; i++) HEX[97 + i] = HEX[65 + i] = 10 + i;

const input = readFileSync(process.argv[2]);
let pos = 0;

function word32(at) {
  let v = 0;
  for (let i = 0; i < 8; i++) {
    const d = HEX[input[at + i]];
    if (d < 0) throw new Error(`bad hex digit at byte ${at + i}`);
    v = v * 16 + d;
  }
  return v;
}
// The number whose 16 hex digits start at pos; moves pos past its separator.
function num() {
  u32[1] = word32(pos);
  u32[0] = word32(pos + 8);
  pos += 17;
  return f64[0];
}
// The rest of the word at pos as text; moves pos past its separator.
function word() {
  let end = pos;
  while (end < input.length && input[end] !== 32 && input[end] !== 10) end++;
  const s = input.latin1Slice(pos, end);
  pos = end + 1;
  return s;
}

let out = Buffer.allocUnsafe(1 << 24);
let used = 0;
function reserve(n) {
  if (used + n <= out.length) return;
  const bigger = Buffer.allocUnsafe(Math.max(out.length * 2, used + n));
  out.copy(bigger, 0, 0, used);
  out = bigger;
}
const DIGITS = Buffer.from('0123456789abcdef');
function putHex(x) {
  reserve(17);
  f64[0] = x;
  for (const w of [u32[1], u32[0]]) {
    for (let s = 28; s >= 0; s -= 4) out[used++] = DIGITS[(w >>> s) & 15];
  }
  out[used++] = 10;
}
function putText(s) {
  reserve(s.length + 1);
  used += out.latin1Write(s, used);
  out[used++] = 10;
}

// The hyperbolic tangent of the terrain, written out on Math.expm1.
function tanhRule(v) {
  if (Number.isNaN(v)) return NaN;
  if (v === Infinity) return 1;
  if (v === -Infinity) return -1;
  const a = Math.abs(v);
  let z;
  if (a >= 22) z = 1;
  else if (a < 2 ** -28) return v;
  else if (a >= 1) z = 1 - 2 / (Math.expm1(2 * a) + 2);
  else {
    const t = Math.expm1(-2 * a);
    z = -t / (t + 2);
  }
  return v < 0 ? -z : z;
}

const ops = {
  sin: () => putHex(Math.sin(num())),
  cos: () => putHex(Math.cos(num())),
  atan: () => putHex(Math.atan(num())),
  atan2: () => { const y = num(); putHex(Math.atan2(y, num())); },
  exp: () => putHex(Math.exp(num())),
  expm1: () => putHex(Math.expm1(num())),
  pow: () => { const x = num(); putHex(Math.pow(x, num())); },
  hypot: () => { const a = num(); putHex(Math.hypot(a, num())); },
  tanh: () => putHex(tanhRule(num())),
  mtanh: () => putHex(Math.tanh(num())),
  round: () => putHex(Math.round(num())),
  int32: () => putHex(num() | 0),
  str: () => putText(String(num())),
  fixed: () => { const x = num(); putText(x.toFixed(Number(word()))); },
  num: () => putHex(Number(Buffer.from(word(), 'hex').toString('utf8'))),
  min: () => { const a = num(); putHex(Math.min(a, num())); },
  max: () => { const a = num(); putHex(Math.max(a, num())); },
};

while (pos < input.length) {
  if (input[pos] === 10) { pos++; continue; }
  const name = word();
  const f = ops[name];
  if (!f) throw new Error(`unknown operation ${name}`);
  f();
}
writeFileSync(process.argv[3], out.subarray(0, used));
