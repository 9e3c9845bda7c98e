// Reference computations of the world generator in plain JavaScript, run by
// the oracle tests. Reads one request per line on stdin and answers one line
// each on stdout. Doubles travel as 16 hex digits of their bit pattern.
//   m SEED N              -> N words of the mulberry32 stream, decimal
//   h A B C D             -> hash_int(A, B, C, D), decimal
//   n SEED LAYER X Y      -> noise layer LAYER of the generator of SEED at (X, Y)
//   t SEED LEVEL RAW X Z  -> height river bank water of the terrain
//   s SEED LEVEL X Z      -> height moisture temperature biome of the sample
//   d T DT L              -> the day fraction advanced by DT over a day of L s
//   p X Y                 -> Math.pow(X, Y)
'use strict';
const readline = require('readline');

const buf = new DataView(new ArrayBuffer(8));
function fromHex(s) { buf.setBigUint64(0, BigInt('0x' + s)); return buf.getFloat64(0); }
function toHex(v) { buf.setFloat64(0, v); return buf.getBigUint64(0).toString(16).padStart(16, '0'); }

function mulberry32(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t = t ^ (t + Math.imul(t ^ (t >>> 7), t | 61));
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function hashInt(a, b, c, d) {
  let h = (a | 0) ^ Math.imul(d + 1 | 0, 0x9E3779B1) ^ Math.imul(b | 0, 0x165667B1);
  h = Math.imul(h, 0x27D4EB2F) ^ Math.imul(c | 0, 0x4BF19F61);
  h = Math.imul(h, 0x85EBCA77);
  h ^= h >>> 15; h = Math.imul(h, 0xC2B2AE3D); h ^= h >>> 16;
  return h >>> 0;
}

const GX = [1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0];
const GY = [1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1];
class Noise2D {
  constructor(random) {
    const p = new Uint8Array(256);
    for (let k = 0; k < 256; k++) p[k] = k;
    for (let i = 0; i < 255; i++) {
      const r = random();
      const j = i + Math.trunc((256 - i) * r);
      const t = p[i]; p[i] = p[j]; p[j] = t;
    }
    this.perm = new Uint8Array(512);
    this.gx = new Float64Array(512);
    this.gy = new Float64Array(512);
    for (let k = 0; k < 512; k++) {
      this.perm[k] = p[k & 255];
      this.gx[k] = GX[this.perm[k] % 12];
      this.gy[k] = GY[this.perm[k] % 12];
    }
  }
  get(x, y) {
    const s = (x + y) * 0.3660254037844386;
    const i = Math.floor(x + s) | 0, j = Math.floor(y + s) | 0;
    const t = (i + j) * 0.21132486540518713;
    const x0 = x - (i - t), y0 = y - (j - t);
    const i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const x1 = (x0 - i1) + 0.21132486540518713, y1 = (y0 - j1) + 0.21132486540518713;
    const x2 = (x0 - 1) + 0.42264973081037427, y2 = (y0 - 1) + 0.42264973081037427;
    const ii = i & 255, jj = j & 255;
    const g0 = ii + this.perm[jj], g1 = ii + i1 + this.perm[jj + j1], g2 = ii + 1 + this.perm[jj + 1];
    const corner = (g, xc, yc) => {
      const tc = (0.5 - xc * xc) - yc * yc;
      if (!(tc >= 0)) return 0;
      const q = tc * tc;
      return (q * q) * (this.gx[g] * xc + this.gy[g] * yc);
    };
    return ((corner(g0, x0, y0) + corner(g1, x1, y1)) + corner(g2, x2, y2)) * 70;
  }
}

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
const smooth = (c) => (3 - (c + c)) * (c * c);
const OCT = [1, 2.03, 4.120899999999999, 8.365426999999997, 16.98181680999999];
const WT = [1, 0.5, 0.25, 0.125, 0.0625];
function fbm(layer, n, p, q) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (layer.get(p * OCT[i], q * OCT[i]) * WT[i]) + s;
  return s;
}

const gens = new Map();
function layers(seed) {
  let g = gens.get(seed);
  if (!g) {
    const r = mulberry32(seed);
    g = [];
    for (let k = 0; k < 10; k++) g.push(new Noise2D(r));
    gens.set(seed, g);
  }
  return g;
}

function step(seed, f) {
  const qq = f / 5, w = Math.floor(qq);
  const s = Math.sin(seed * 1.3e-5 + 127.1 * w) * 43758.5453;
  const tt = 1 - ((s - Math.floor(s)) * 0.108 + 0.012);
  const c = clamp01(((qq - w) - tt) / (1 - tt));
  return (w + smooth(c)) * 5;
}

const RF = [0.0009090909090909091, 0.0018454545454545453, 0.0037462727272727266,
  0.007604933636363634, 0.015438015281818176];
const RA = [1, 0.45, 0.2025, 0.09112500000000001, 0.04100625000000001];

function terrain(seed, level, raw, x, z) {
  const N = layers(seed);
  const a = N[0].get(x / 1500, z / 1500), b = N[0].get(x / 1500 + 31.7, z / 1500 - 11.3);
  const wx = x + 320 * a, wz = z + 320 * b;
  const ux = (x * 2 ** -13) * 2 - 1, uz = (z * 2 ** -13) * 2 - 1;
  const sq = Math.pow(Math.pow(uz, 4) + Math.pow(ux, 4), 0.25);
  const r = Math.hypot(ux, uz) * 0.45;
  const m = N[0].get(x / 900, z / 900);
  const e = fbm(N[1], 5, wx / 2600, wz / 2600) / 1.9375;
  const d = ((m * 0.08 + (sq * 0.55 + r)) - 0.5) * 2;
  const land = (e * 0.7 + 0.3) + smooth(clamp01(d)) * -1.3;
  let h;
  if (land < 0) h = 70 * land;
  else {
    const hills = fbm(N[3], 4, x / 420, z / 420);
    let mtn;
    if (level <= 5) mtn = Math.pow(1 - Math.abs(fbm(N[2], 5, wx / 1100, wz / 1100) / 1.9375), 2.4);
    else {
      const rho = RF.map((f) => { const n = N[2].get(wx * f, wz * f); const k = 1 - Math.sqrt(n * n + 0.012); return k * k; });
      let total = rho[0];
      for (let i = 1; i < 5; i++) total = total + (rho[i] * RA[i]) * Math.min(1, 1.6 * rho[i - 1]);
      const mask = (N[2].get(wx / 760 + 47.1, wz / 760 - 13.7) * 0.5 + 0.5) * -0.35 + 1;
      const v = (Math.pow((total / 1.7846312499999997) * 1.95, 1.1) * mask) / 1.25;
      mtn = Math.tanh(v) * 1.25;
    }
    const mm = clamp01(((fbm(N[8], 3, wx / 3200, wz / 3200) / 1.75) + 0.05) / 0.45);
    const p = clamp01((land - 0.1) / 0.35), q = Math.min(1, land / 0.12);
    h = ((mtn * (smooth(mm) * smooth(p))) * 240) + ((smooth(q) * ((hills / 1.875) * 10)) + 45 * land);
  }
  if (raw) return [h, 0, 0, 0];
  let river, bank, water = 0;
  const rn = Math.abs(N[7].get(wx / 1700, wz / 1700));
  const floorAt = () => smooth(clamp01((N[9].get(wx / 180, wz / 180) - 0.36) / 0.12)) * 1.85 - 2.2;
  if (level === 1) {
    const g = 1 - smooth(clamp01((h - 20) / 55));
    river = g * (1 - smooth(Math.min(1, rn / 0.02)));
    bank = g * (1 - smooth(Math.min(1, rn / 0.06)));
    if (h > 0) { const I = (Math.min(h, 2.2) - h) * (bank * 0.85) + h; h = (-2.6 - I) * river + I; }
  } else if (level <= 3) {
    const J = 1 - smooth(clamp01((h - 12) / 26));
    const G = Math.min(38, Math.max(0, h));
    const I = clamp01(rn / ((G / 38) * 0.16 + 0.07));
    river = J * (1 - smooth(Math.min(1, rn / 0.018)));
    bank = J * (1 - smooth(Math.min(1, rn / 0.06)));
    if (h > 0) {
      const k = 1 - smooth(I);
      const M = (Math.min(h, 2.2) - h) * ((J * (k * k)) * 0.92) + h;
      const fl = level === 2 ? -2.2 : floorAt();
      h = (fl - M) * river + M;
    }
  } else if (level === 4) {
    const c2 = (((N[1].get(wx / 2600, wz / 2600) + 0) + N[1].get((wx / 2600) * 2.03, (wz / 2600) * 2.03) * 0.5) / 1.5) * 0.7 + 0.3;
    const P = ((c2 + smooth(clamp01(d)) * -1.3) * 45) - 8;
    const st = step(seed, Math.max(0, P));
    const gap = h - st;
    const cV = clamp01((gap - 70) / 80);
    const G = Math.min(60, Math.max(0, gap)) / 60;
    const cW = land > 0 ? 1 - smooth(clamp01((land - 0.03) / 0.13)) : 1;
    const cX = clamp01(rn / (0.06 * cW + (G * 0.2 + 0.07)));
    const cY = clamp01(rn / ((2.2 * cW + 1) * 0.018));
    const cZ = clamp01(rn / ((1.2 * cW + 1) * 0.06));
    const c1 = clamp01((N[9].get(wx / 70 + 13.1, wz / 70 - 7.7) - 0.22) / 0.23);
    river = (1 - smooth(cY)) * (1 - smooth(cV));
    const B = 1 - smooth(cV);
    if (st > 0 || h > st - 1) {
      const k = 1 - smooth(cX);
      const I = (Math.min(h, st + 2.2) - h) * (((k * k) * B) * 0.92) + h;
      let h2 = I;
      if (st > 0) {
        const df = clamp01((rn - 0.05) / 0.06999999999999999);
        const K = ((0.8 + st) - I) * ((1 - smooth(df)) * B) + I;
        h2 = Math.max(I, K);
      }
      h = ((floorAt() + st) - h2) * river + h2;
    }
    if (cW * smooth(c1) > 0 && h > st - 2.6) h = h + (Math.max(h, st + 0.25) - h) * ((cW * smooth(c1)) * river);
    water = st > 0 && river > 0.1 ? st : 0;
    bank = B * (1 - smooth(cZ));
  } else {
    throw new Error('levels 5 to 7 need the drainage model');
  }
  const damp = water > 0 ? bank * 0.9 : 0;
  const detail = (fbm(N[4], 3, x / 45, z / 45) / 1.75) * (h > 0 ? 1.3 : 0.4);
  return [(1 - damp) * detail + h, river, bank, water];
}

function sample(seed, level, x, z) {
  const N = layers(seed);
  const [h, river, bank, water] = terrain(seed, level, false, x, z);
  const s = fbm(N[5], 3, x / 1800, z / 1800);
  const moisture = clamp01(bank * 0.25 + ((s / 1.75) * 0.6 + 0.5));
  const lat = (z * 0.0001220703125) * 0.62 + 0.22;
  const temperature = clamp01((N[6].get(x / 2200, z / 2200) * 0.15 + lat) + Math.max(0, h) / -420);
  let biome;
  if (h < -0.4) biome = river > 0.4 ? 10 : 0;
  else if (water > 0 && h < water - 0.4) biome = 10;
  else if (h < 2 && (level < 5 ? 0.25 : (1 - smooth(clamp01((h - 0.6) / 1.2000000000000002))) * 0.7 + 0.25) > bank) biome = 1;
  else if (h > 175) biome = 9;
  else if (h > 105) biome = temperature < 0.12 ? 9 : 8;
  else if (temperature < 0.2) biome = 7;
  else if (temperature < 0.36) biome = moisture > 0.42 ? 6 : 7;
  else if (moisture < 0.38 && temperature > 0.66) biome = 5;
  else if (moisture < 0.5 && temperature > 0.58) biome = 4;
  else biome = moisture > 0.56 ? 3 : 2;
  return [h, moisture, temperature, biome];
}

function advance(t, dt, L) {
  const m = t < 0.22 || t > 0.78 ? 1.65 : 0.8 - 0.35;
  const a = Math.abs(t - 0.25), b = Math.abs(t - 0.75);
  const e = b < a ? b : a;
  let c = (e - 0.02) / 0.05;
  c = c < 0 || c !== c ? 0 : c > 1 ? 1 : c;
  const rate = smooth(c) * m + 0.35;
  return ((rate / L) * dt + t) % 1;
}

const rl = readline.createInterface({ input: process.stdin });
const out = [];
rl.on('line', (line) => {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'm') {
    const r = mulberry32(Number(f[1]));
    const words = [];
    for (let i = 0; i < Number(f[2]); i++) words.push(r() * 4294967296);
    out.push(words.join(' '));
  } else if (f[0] === 'h') {
    out.push(String(hashInt(fromHex(f[1]), fromHex(f[2]), fromHex(f[3]), fromHex(f[4]))));
  } else if (f[0] === 'n') {
    out.push(toHex(layers(Number(f[1]))[Number(f[2])].get(fromHex(f[3]), fromHex(f[4]))));
  } else if (f[0] === 't') {
    out.push(terrain(Number(f[1]), Number(f[2]), f[3] === '1', fromHex(f[4]), fromHex(f[5])).map(toHex).join(' '));
  } else if (f[0] === 's') {
    const [h, mo, te, bi] = sample(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4]));
    out.push([toHex(h), toHex(mo), toHex(te), String(bi)].join(' '));
  } else if (f[0] === 'p') {
    out.push(toHex(Math.pow(fromHex(f[1]), fromHex(f[2]))));
  } else if (f[0] === 'd') {
    out.push(toHex(advance(fromHex(f[1]), fromHex(f[2]), fromHex(f[3]))));
  } else {
    out.push('?');
  }
});
rl.on('close', () => { process.stdout.write(out.join('\n') + '\n'); });
