// Cross-check of the client's MessagePack codec against an established
// MessagePack package.
//
//   node msgpack_check.mjs decode FILE   each line of FILE is a packed value
//                                        (hex); prints "<canon> <hex>" with
//                                        the value as the package reads it
//                                        and as the package packs it again
//   node msgpack_check.mjs corpus        prints "<hex> <canon>" for values
//                                        the package packs, canon being what
//                                        the package reads back, with the
//                                        client's rules: non-finite floats
//                                        are null, binary is a byte array
//
// Canon: n, t, f; d + 16 hex digits of the float64 bits (dnan for NaN);
// s + hex of the UTF-8 bytes + ;; [a,b]; {key:value,...} with keys sorted.
// JavaScript objects reorder integer-like keys, so member order is not
// compared here.
import { readFileSync } from 'node:fs';
import { decode, encode } from '@msgpack/msgpack';

const utf8 = new TextEncoder();
const hex = (b) => Buffer.from(b).toString('hex');

const bits = new DataView(new ArrayBuffer(8));
function num(d) {
  if (Number.isNaN(d)) return 'dnan';
  bits.setFloat64(0, d);
  return 'd' + bits.getUint32(0).toString(16).padStart(8, '0') + bits.getUint32(4).toString(16).padStart(8, '0');
}

// `client`: canon of what the client reads, which turns non-finite floats
// into null.
function canon(v, client = false) {
  if (v === null || v === undefined) return 'n';
  if (v === true) return 't';
  if (v === false) return 'f';
  if (typeof v === 'bigint') return num(Number(v));
  if (typeof v === 'number') return client && !Number.isFinite(v) ? 'n' : num(v);
  if (typeof v === 'string') return 's' + hex(utf8.encode(v)) + ';';
  if (v instanceof Uint8Array) return '[' + [...v].map((b) => num(b)).join(',') + ']';
  if (Array.isArray(v)) return '[' + v.map((x) => canon(x, client)).join(',') + ']';
  const keys = Object.keys(v).map((k) => ['s' + hex(utf8.encode(k)) + ';', k]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return '{' + keys.map(([c, k]) => c + ':' + canon(v[k], client)).join(',') + '}';
}

function corpus() {
  const values = [];
  const add = (v, options = {}) => values.push([v, options]);
  for (const n of [0, 1, 127, 128, 255, 256, 65535, 65536, 2 ** 32 - 1, 2 ** 32, 2 ** 53, -1, -32, -33, -128, -129,
    -32768, -32769, -(2 ** 31), -(2 ** 31) - 1, -(2 ** 53)]) add(n);
  for (const b of [2n ** 63n - 1n, -(2n ** 63n), 2n ** 64n - 1n, 2n ** 53n + 1n, -(2n ** 53n) - 1n]) add(b, { useBigInt64: true });
  for (const f of [1.5, -0.0, 0.1, 1e308, 5e-324, -2.5e-10, Infinity, -Infinity, NaN]) add(f);
  for (const f of [1.5, 0.1, 3.4e38, Infinity]) add(f, { forceFloat32: true });
  add(null);
  add(true);
  add(false);
  for (const n of [0, 1, 31, 32, 255, 256, 65535, 65536]) add('é'.repeat(0) + 'a'.repeat(n));
  add('héllo wörld 日本語 😀');
  for (const n of [0, 1, 255, 256, 70000]) add(Uint8Array.from({ length: n }, (_, i) => (i * 7) & 0xff));
  for (const n of [0, 15, 16, 65535, 65536]) add(Array.from({ length: n }, (_, i) => i % 300));
  for (const n of [0, 15, 16, 65536]) add(Object.fromEntries(Array.from({ length: n }, (_, i) => [`k${i}`, i])));
  add({ player: { x: 1.25, y: -3, name: 'Ana', tags: ['a', 'b'], inv: { wood: 3, stone: 0 }, alive: true, pet: null } });
  // A deterministic mix of nested values.
  let s = 12345;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 4294967296);
  const gen = (depth) => {
    const r = rnd();
    if (depth > 4 || r < 0.3) return [null, true, -7, 300, 70000, 2 ** 40, 0.75, -1e-5, 'x', 'longer text é'][Math.floor(rnd() * 10)];
    if (r < 0.65) return Array.from({ length: Math.floor(rnd() * 6) }, () => gen(depth + 1));
    return Object.fromEntries(Array.from({ length: Math.floor(rnd() * 6) }, (_, i) => [`f${i}`, gen(depth + 1)]));
  };
  for (let i = 0; i < 200; ++i) add(gen(0));
  return values.map(([v, o]) => {
    const bytes = encode(v, o);
    return `${hex(bytes)} ${canon(decode(bytes, { useBigInt64: true }), true)}`;
  });
}

const [mode, file] = process.argv.slice(2);
if (mode === 'decode') {
  const out = readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const v = decode(Buffer.from(line, 'hex'), { useBigInt64: true });
    return `${canon(v)} ${hex(encode(v, { useBigInt64: true }))}`;
  });
  process.stdout.write(out.join('\n') + '\n');
} else if (mode === 'corpus') {
  process.stdout.write(corpus().join('\n') + '\n');
} else {
  process.stderr.write('usage: msgpack_check.mjs decode FILE | corpus\n');
  process.exit(2);
}
