// Reference computations of the world generator in plain JavaScript, run by
// the oracle tests. Reads one request per line on stdin and answers one line
// each on stdout. Doubles travel as 16 hex digits of their bit pattern.
//   m SEED N              -> N words of the mulberry32 stream, decimal
//   h A B C D             -> hash_int(A, B, C, D), decimal
//   n SEED LAYER X Y      -> noise layer LAYER of the generator of SEED at (X, Y)
//   t SEED LEVEL RAW X Z  -> height river bank water of the terrain
//   D SEED LEVEL          -> the drainage model: lake cells, raw cells (f32
//                            bit patterns, 8 hex digits each, run
//                            together), segment count, 13 doubles per
//                            segment, bucket starts and items (decimal,
//                            comma-separated; "-" for no items)
//   f SEED LEVEL X Z      -> dx dz strength of the river flow
//   w SEED LEVEL X Z      -> waterfall strength
//   r SEED LEVEL A B      -> the terraced river level of A with weight B
//   g SEED LEVEL          -> the golden digest of the world (decimal)
//   s SEED LEVEL X Z      -> height moisture temperature biome of the sample
//   d T DT L              -> the day fraction advanced by DT over a day of L s
//   p X Y                 -> Math.pow(X, Y)
// Required as a module it starts no request loop and exports its terrain,
// sample and helpers (the scatter and water references build on them).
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
    const c = carve(seed, level, drainage(seed, level), h, x, z);
    h = c[0]; river = c[1]; bank = c[2]; water = c[3];
  }
  const damp = level < 5 ? (water > 0 ? bank * 0.9 : 0)
    : (bank * 0.9) * smooth(clamp01((river - 0.02) / 0.23));
  const detail = (fbm(N[4], 3, x / 45, z / 45) / 1.75) * (h > 0 ? 1.3 : 0.4);
  return [(1 - damp) * detail + h, river, bank, water];
}

// ---- levels 5 to 7: terraced river levels, drainage model, carving ----

function riverLevel(seed, level, a, b) {
  const f = level < 5 ? a : Math.max(0, a - 1);
  const st = step(seed, f);
  const bb = Math.max(b, smooth(clamp01((a - 50) / 40)));
  if (bb > 0) return st + bb * (Math.max(0, a - 1) - st);
  return st;
}

class FloodHeap {
  constructor() { this.p = new Float64Array(65536); this.c = new Int32Array(65536); this.n = 0; }
  less(i, j) { return this.p[i] < this.p[j] || (this.p[i] === this.p[j] && this.c[i] < this.c[j]); }
  swap(i, j) {
    const p = this.p[i]; this.p[i] = this.p[j]; this.p[j] = p;
    const c = this.c[i]; this.c[i] = this.c[j]; this.c[j] = c;
  }
  push(pr, cell) {
    let i = this.n++;
    this.p[i] = pr; this.c[i] = cell;
    while (i > 0) { const up = (i - 1) >> 1; if (!this.less(i, up)) break; this.swap(i, up); i = up; }
  }
  pop() {
    const top = this.c[0];
    this.n--;
    this.p[0] = this.p[this.n]; this.c[0] = this.c[this.n];
    let i = 0;
    for (;;) {
      const l = 2 * i + 1, r = l + 1;
      let m = i;
      if (l < this.n && this.less(l, m)) m = l;
      if (r < this.n && this.less(r, m)) m = r;
      if (m === i) break;
      this.swap(i, m); i = m;
    }
    return top;
  }
}

const drainages = new Map();
function drainage(seed, level) {
  const key = seed + ':' + (level > 5 ? 6 : 5);
  let D = drainages.get(key);
  if (!D) { D = buildDrainage(seed, level); drainages.set(key, D); }
  return D;
}

function buildDrainage(seed, level) {
  const S = 256, NC = S * S;
  const N4 = layers(seed)[4];
  const raw = new Float32Array(NC);
  for (let r = 0; r < S; r++) for (let c = 0; c < S; c++) raw[r * S + c] = terrain(seed, level, true, (c + 0.5) * 32, (r + 0.5) * 32)[0];

  const filled = new Float32Array(NC), prio = new Float64Array(NC), down = new Int32Array(NC).fill(-2);
  const order = new Int32Array(NC);
  let no = 0;
  const heap = new FloodHeap();
  for (let i = 0; i < NC; i++) {
    const r = Math.floor(i / S), c = i % S;
    if (raw[i] <= 0 || r === 0 || c === 0 || r === S - 1 || c === S - 1) {
      filled[i] = Math.min(raw[i], 0); prio[i] = filled[i]; down[i] = -1; heap.push(prio[i], i);
    }
  }
  while (heap.n > 0) {
    const i = heap.pop();
    order[no++] = i;
    const r = Math.floor(i / S), c = i % S;
    for (let dr = -1; dr <= 1; dr++) for (let dc = -1; dc <= 1; dc++) {
      if (dr === 0 && dc === 0) continue;
      const rr = r + dr, cc = c + dc;
      if (rr < 0 || rr >= S || cc < 0 || cc >= S) continue;
      const n = rr * S + cc;
      if (down[n] !== -2) continue;
      filled[n] = Math.max(raw[n], filled[i]);
      prio[n] = Math.max(raw[n], prio[i] + 0.0001);
      down[n] = i;
      heap.push(prio[n], n);
    }
  }

  const acc = new Float32Array(NC).fill(1);
  for (let k = no - 1; k >= 0; k--) { const i = order[k]; if (down[i] >= 0) acc[down[i]] += acc[i]; }

  const lake = new Float32Array(NC).fill(-Infinity);
  for (let i = 0; i < NC; i++) if (raw[i] > 0 && filled[i] > raw[i] + 0.01) lake[i] = filled[i];
  const seen = new Uint8Array(NC);
  for (let i = 0; i < NC; i++) {
    if (seen[i] || lake[i] === -Infinity) continue;
    const group = [], stack = [i];
    seen[i] = 1;
    let deepest = -Infinity;
    while (stack.length) {
      const k = stack.pop();
      group.push(k);
      if (filled[k] - raw[k] > deepest) deepest = filled[k] - raw[k];
      const r = Math.floor(k / S), c = k % S;
      for (const [rr, cc] of [[r - 1, c], [r + 1, c], [r, c - 1], [r, c + 1]]) {
        if (rr < 0 || rr >= S || cc < 0 || cc >= S) continue;
        const n = rr * S + cc;
        if (seen[n] || lake[n] === -Infinity) continue;
        seen[n] = 1; stack.push(n);
      }
    }
    if (group.length < 6 || deepest < 0.75) for (const k of group) lake[k] = -Infinity;
  }

  const river = new Uint8Array(NC), hops = new Float32Array(NC);
  for (let k = no - 1; k >= 0; k--) {
    const c = order[k];
    if (!river[c]) {
      let ok = false;
      if (raw[c] > 0) {
        let b = (raw[c] - 12) / 58;
        b = b > 0 ? (b > 1 ? 1 : b) : 0;
        const th = (((3 - (b + b)) * (b * b)) * -0.92 + 1) * 150;
        if (acc[c] >= th) { river[c] = 1; ok = true; }
      }
      if (!ok && lake[c] !== -Infinity && down[c] >= 0 && lake[down[c]] !== lake[c]) { river[c] = 1; hops[c] = 3; }
    }
    if (river[c] && down[c] >= 0) { const d = down[c]; river[d] = 1; hops[d] = Math.max(hops[d], hops[c] + 1); }
  }

  const px = new Float32Array(NC), pz = new Float32Array(NC);
  const kids = new Int32Array(NC), best = new Int32Array(NC).fill(-1);
  for (let i = 0; i < NC; i++) {
    const cx = (i % S + 0.5) * 32, cz = (Math.floor(i / S) + 0.5) * 32;
    px[i] = cx; pz[i] = cz;
    if (!river[i]) continue;
    const a = N4.get(cx / 37 + 5.3, cz / 37 - 9.1);
    px[i] = cx + (a * 32) * 0.3;
    const b = N4.get((cz + 517) / 37 + 5.3, (cx - 211) / 37 - 9.1);
    pz[i] = cz + (b * 32) * 0.3;
    const d = down[i];
    if (d >= 0) { kids[d]++; if (best[d] < 0 || acc[i] > acc[best[d]]) best[d] = i; }
  }
  for (let pass = 0; pass < 4; pass++) {
    const nx = Float32Array.from(px), nz = Float32Array.from(pz);
    for (let i = 0; i < NC; i++) {
      if (!river[i] || down[i] < 0 || best[i] < 0 || kids[i] > 1) continue;
      nx[i] = px[i] * 0.5 + (px[down[i]] + px[best[i]]) * 0.25;
      nz[i] = pz[i] * 0.5 + (pz[down[i]] + pz[best[i]]) * 0.25;
    }
    px.set(nx); pz.set(nz);
  }

  const land = (i) => river[i] && down[i] >= 0 && raw[i] > 0;
  const steep = new Float32Array(NC), sm = new Float32Array(NC);
  for (let i = 0; i < NC; i++) {
    if (!land(i)) continue;
    const d = down[i];
    let len = Math.hypot(px[d] - px[i], pz[d] - pz[i]);
    if (len === 0 || len !== len) len = 1;
    steep[i] = smooth(clamp01(((filled[i] - Math.min(filled[i], filled[d])) / len - 0.15) * 4));
  }
  for (let i = 0; i < NC; i++) {
    if (!land(i)) continue;
    const g = steep[best[i] >= 0 ? best[i] : i], h = steep[down[i]];
    sm[i] = Math.max(steep[i] * 0.5 + (g + h) * 0.25, Math.min(steep[i], Math.max(g, h)));
  }
  for (let i = 0; i < NC; i++) if (filled[i] > raw[i] + 0.01) sm[i] = 0;
  const mins = new Float32Array(NC).fill(1);
  for (let i = 0; i < NC; i++) {
    if (!land(i)) continue;
    mins[i] = Math.min(mins[i], sm[i]);
    mins[down[i]] = Math.min(mins[down[i]], sm[i]);
  }
  for (let i = 0; i < NC; i++) if (filled[i] > raw[i] + 0.01) { mins[i] = 0; if (down[i] >= 0) mins[down[i]] = 0; }

  const lev = new Float32Array(NC);
  for (let i = 0; i < NC; i++) lev[i] = riverLevel(seed, level, filled[i], mins[i]);
  for (let k = no - 1; k >= 0; k--) {
    const c = order[k];
    if (river[c] && down[c] >= 0) lev[down[c]] = Math.min(lev[down[c]], lev[c]);
  }

  const segs = [];
  const wid = (i) => Math.min(18, Math.sqrt(acc[i] / 150) * 2 + 0.5);
  for (let b = 0; b < NC; b++) {
    const p = down[b];
    if (!river[b] || p < 0 || !(raw[b] > 0)) continue;
    segs.push({ x0: px[b], z0: pz[b], x1: px[p], z1: pz[p], fill0: filled[b], fill1: Math.min(filled[b], filled[p]),
      width0: wid(b), width1: wid(p), hops0: hops[b], hops1: hops[p], steep: sm[b], level0: lev[b], level1: lev[p] });
  }
  const buckets = [];
  for (let k = 0; k < 128 * 128; k++) buckets.push([]);
  segs.forEach((s, i) => {
    const x0 = Math.max(0, Math.floor((Math.min(s.x0, s.x1) - 220) / 64)), x1 = Math.min(127, Math.floor((Math.max(s.x0, s.x1) + 220) / 64));
    const z0 = Math.max(0, Math.floor((Math.min(s.z0, s.z1) - 220) / 64)), z1 = Math.min(127, Math.floor((Math.max(s.z0, s.z1) + 220) / 64));
    for (let r = z0; r <= z1; r++) for (let c = x0; c <= x1; c++) buckets[r * 128 + c].push(i);
  });
  const start = new Uint32Array(128 * 128 + 1);
  for (let k = 0; k < 128 * 128; k++) start[k + 1] = start[k] + buckets[k].length;
  const items = new Uint32Array(start[128 * 128]);
  for (let k = 0; k < 128 * 128; k++) items.set(buckets[k], start[k]);
  const steepness = segs.map((s) => Math.fround(steepnessOf(seed, level, s)));
  return { lake, raw, segs, start, items, steepness };
}

function dumpDrainage(D) {
  const f32 = (a) => { const b = new DataView(a.buffer); let s = ''; for (let i = 0; i < a.length; i++) s += b.getUint32(i * 4, true).toString(16).padStart(8, '0'); return s; };
  const segs = D.segs.map((s) => [s.x0, s.z0, s.x1, s.z1, s.fill0, s.fill1, s.width0, s.width1, s.hops0, s.hops1, s.steep, s.level0, s.level1].map(toHex).join(' '));
  return [f32(D.lake), f32(D.raw), String(D.segs.length), ...segs, Array.from(D.start).join(','), Array.from(D.items).join(',') || '-'].join(' ');
}

function nearBucket(D, x, z) {
  const c = Math.min(127, Math.max(0, Math.floor(x / 64))), r = Math.min(127, Math.max(0, Math.floor(z / 64)));
  const k = r * 128 + c;
  return D.items.subarray(D.start[k], D.start[k + 1]);
}

function lakeAt(D, wide, x, z) {
  const c = Math.floor(x / 32), r = Math.floor(z / 32);
  if (!(c >= 0 && c < 256 && r >= 0 && r < 256)) return -Infinity;
  const here = D.lake[r * 256 + c];
  if (!wide || here !== -Infinity) return here;
  let best = -Infinity;
  for (let rr = r - 1; rr <= r + 1; rr++) for (let cc = c - 1; cc <= c + 1; cc++) {
    if (rr < 0 || rr >= 256 || cc < 0 || cc >= 256) continue;
    const L = D.lake[rr * 256 + cc];
    if (L > best && D.raw[r * 256 + c] >= L - 0.01) best = L;
  }
  return best;
}

function lakeWeight(D, x, z) {
  const gx = x * 0.03125 - 0.5, gz = z * 0.03125 - 0.5;
  const i = Math.floor(gx), j = Math.floor(gz), fx = gx - i, fz = gz - j;
  const w = (a, b) => (a >= 0 && a < 256 && b >= 0 && b < 256 && D.lake[b * 256 + a] > -Infinity ? 1 : 0);
  return (fx * w(i + 1, j + 1) + w(i, j + 1) * (1 - fx)) * fz + (1 - fz) * (w(i + 1, j) * fx + (1 - fx) * w(i, j));
}

function lakeCellNear(D, x, z, level) {
  const c = Math.floor(x / 32), r = Math.floor(z / 32);
  let found = null, nd = 0;
  for (let rr = r - 1; rr <= r + 1; rr++) for (let cc = c - 1; cc <= c + 1; cc++) {
    if (rr < 0 || rr >= 256 || cc < 0 || cc >= 256) continue;
    if (D.lake[rr * 256 + cc] !== level) continue;
    const cx = (cc + 0.5) * 32, cz = (rr + 0.5) * 32, d = Math.hypot(cx - x, cz - z);
    if (found === null || d < nd) { found = [cx, cz]; nd = d; }
  }
  return found;
}

function surfaceJ(seed, level, s, t) {
  return Math.min(s.level0, riverLevel(seed, level, (s.fill1 - s.fill0) * t + s.fill0, s.steep) - (riverLevel(seed, level, s.fill1, s.steep) - s.level1) * t);
}

function steepnessOf(seed, level, s) {
  const drop = surfaceJ(seed, level, s, 0) - surfaceJ(seed, level, s, 1);
  let len = Math.hypot(s.x1 - s.x0, s.z1 - s.z0);
  if (len === 0 || len !== len) len = 1;
  return smooth(clamp01((drop / len - 0.2) / 0.49999999999999994));
}

function channelWidth(seed, D, i, w0, w1, t, mx, mz) {
  const st = D.steepness[i];
  const base = w0 + (w1 - w0) * t;
  const r = (smooth(clamp01(t / 0.3)) * st) * smooth(clamp01((t - 1) / -0.30000000000000004));
  if (r <= 0) return base;
  const u = r * (((layers(seed)[4].get(5.1 + mx / 13, mz / 13 - 2.7) * 0.38 + 1) * (0.62 * base)) - base) + base;
  return Math.min(base, Math.max(1.2, u));
}

function meander(seed, x, z) {
  const N4 = layers(seed)[4];
  return [x + N4.get(x / 140 + 71.3, z / 140) * 9, z + N4.get(x / 140, z / 140 - 41.9) * 9];
}

function projectOn(s, mx, mz) {
  const dx = s.x1 - s.x0, dz = s.z1 - s.z0;
  let len2 = dz * dz + dx * dx;
  if (len2 === 0 || len2 !== len2) len2 = 1;
  const t = clamp01(((mz - s.z0) * dz + (mx - s.x0) * dx) / len2);
  return [t, Math.hypot((mx - s.x0) - dx * t, (mz - s.z0) - dz * t)];
}

function carve(seed, level, D, h, x, z) {
  const [mx, mz] = meander(seed, x, z);
  const here = lakeAt(D, false, x, z);
  const levelHere = here > 0 ? riverLevel(seed, level, here, 0) : -Infinity;
  const near = here > 0 ? here : lakeAt(D, true, x, z);
  const lakeLevel = near > 0 ? riverLevel(seed, level, near, 0) : -Infinity;
  const lakeW = near > 0 && lakeLevel > 0 ? lakeWeight(D, x, z) : 0;
  const A = [], B = [], C = [];
  let o = h, best = -1, bestT = 0, bd = Infinity, lowest = Infinity, ws = 0, wl = 0;
  for (const i of nearBucket(D, mx, mz)) {
    const s = D.segs[i];
    const [t, dist] = projectOn(s, mx, mz);
    if (dist >= 220) continue;
    if (dist < bd) { best = i; bestT = t; }
    const J = surfaceJ(seed, level, s, t);
    const width = channelWidth(seed, D, i, s.width0, s.width1, t, mx, mz);
    const w = Math.exp(dist / -3);
    const bed = Math.max(J, (s.fill1 - s.fill0) * t + s.fill0 - 1);
    const floor = (bed - J) * smooth(clamp01((dist - width) / ((width + 60) - width))) + J;
    const depth = Math.min(60, Math.max(0, h - floor)) / 60;
    const bankLevel = ((1 - smooth(clamp01((width - 3) / 3))) * -0.45 + 0.6) + floor;
    const L = (dist - width) / ((width + 30) - width);
    const y = clamp01((dist - width) / ((depth * 150 + (width + 50)) - width));
    o = Math.min(o, (Math.min(h, smooth(clamp01(L)) * 1.6 + bankLevel) - h) * (((1 - smooth(y)) * (1 - smooth(y))) * 0.92) + h);
    const hops = (s.hops1 - s.hops0) * t + s.hops0, v = hops * 0.5;
    if (dist < width * 0.9 && lowest > J && smooth(clamp01(v)) > 0.12) lowest = J;
    if (width + 30 > dist && hops > 0) A.push([Math.min(h, smooth(clamp01(L)) * 1.6 + bankLevel), smooth(Math.min(1, v)) * (1 - smooth(clamp01((dist - (width + 10)) / ((width + 30) - (width + 10))))), dist]);
    if (width > dist) C.push([J, width, smooth(clamp01(hops / 0.4)) * (1 - smooth(clamp01(dist / width))), smooth(clamp01(v))]);
    if (dist < bd) bd = dist;
    ws += w; wl += J * w;
    if (J > 0 && width + 50 > dist) {
      const f = 0.01 + lakeLevel < J ? 1 : 1 - lakeW;
      const g = clamp01((width - 3) / 3), r = clamp01((dist - (width + 15)) / ((width + 50) - (width + 15)));
      const u = clamp01((((Math.max(J, t * (s.level1 - s.level0) + s.level0) + 0.8) - h) - 1) / 1.5);
      const q = (1 - smooth(u) * (1 - smooth(g))) * ((smooth(clamp01(v)) * (1 - smooth(r))) * f);
      B.push([J + 0.8, q, dist]);
    }
  }
  for (const [a0, a1, a2] of A) o = Math.max(o, (a0 - o) * (a1 * (1 - smooth(clamp01((a2 - (2 + bd)) / ((6 + bd) - (2 + bd)))))) + o);
  const avg = ws > 0 ? wl / ws + 0.8 : Infinity;
  let e = o;
  for (const [b0, b1, b2] of B) e = Math.max(e, (b0 - o) * ((1 - smooth(clamp01(((b0 - avg) - 4) * 0.25))) * (b1 * (1 - smooth(clamp01((b2 - (6 + bd)) / ((12 + bd) - (6 + bd))))))) + o);
  let carved, river = 0, bank = 0, water = 0, reach = false, go;
  if (best < 0) { carved = e; go = 9; } else {
    const s = D.segs[best];
    const Jb = surfaceJ(seed, level, s, bestT), Wb = channelWidth(seed, D, best, s.width0, s.width1, bestT, mx, mz);
    const hb = (s.hops1 - s.hops0) * bestT + s.hops0;
    const a = clamp01(0.5 * hb), b = clamp01(hb / 0.4), c = clamp01(bd / Wb), d2 = clamp01(bd / (3.3 * Wb));
    const tb = clamp01(((Jb - e) - 1.5) / 2.5);
    const n = smooth(clamp01((layers(seed)[9].get(mx / 180, mz / 180) - 0.36) / 0.12));
    const off = (DD) => ((-Math.min(DD, 0.35)) + DD) * n - DD;
    const Dd = (smooth(a) * 0.35 + 0.15) + smooth(clamp01((Wb - 1.5) / 4.5)) * 1.7;
    let rf = (1 - smooth(c)) * smooth(b);
    bank = smooth(b) * (1 - smooth(d2));
    carved = (Math.min(e, Jb + off(Dd)) - e) * rf + e;
    for (const [c0, c1, c2, c3] of C) {
      const Dk = (c3 * 0.35 + 0.15) + smooth(clamp01((c1 - 1.5) / 4.5)) * 1.7;
      carved = Math.min(carved, (Math.min(e, c0 + off(Dk)) - e) * c2 + e);
      rf = Math.max(rf, c2);
    }
    river = rf;
    go = 9;
    if (rf > 0.1) {
      let Q = ((0.3 + carved) - Jb) * smooth(tb) + Jb;
      Q = Math.min(Q, lowest);
      water = Math.max(0, Math.min(Q, carved - off(Dd)));
      if (levelHere !== lakeLevel && lakeLevel - 0.3 > h) {
        const cell = lakeCellNear(D, x, z, near);
        if (cell) {
          const [cx, cz] = cell;
          const steps = Math.max(1, Math.ceil(Math.hypot(cx - x, cz - z) / 3)) | 0;
          reach = true;
          for (let i = 1; i <= steps; i++) {
            const k = i / steps, px = (cx - x) * k + x, pz = k * (cz - z) + z;
            if (lakeAt(D, false, px, pz) > 0) break;
            if (terrain(seed, level, true, px, pz)[0] >= lakeLevel - 0.1) { reach = false; break; }
          }
        }
      }
      if (levelHere !== lakeLevel && water > 0) go = reach && carved < lakeLevel && water < lakeLevel ? 10 : 11;
    }
  }
  if (go === 9) go = lakeLevel > water && lakeLevel > carved ? 10 : 11;
  if (go === 10 && (levelHere === lakeLevel || (lakeLevel > h && (reach || carved > h - 0.3)))) water = lakeLevel;
  return [carved, river, bank, water];
}

function flowAt(seed, level, x, z) {
  const strength = terrain(seed, level, false, x, z)[1];
  if (strength < 0.05) return [0, 0, 0];
  const N = layers(seed);
  if (level < 5) {
    const n = (p, q) => {
      const a = N[0].get(p / 1500, q / 1500), b = N[0].get(p / 1500 + 31.7, q / 1500 - 11.3);
      return N[7].get((p + 320 * a) / 1700, (q + 320 * b) / 1700);
    };
    const gx = n(x + 3, z) - n(x - 3, z), gz = n(x, z + 3) - n(x, z - 3);
    let k = Math.hypot(gx, gz);
    if (k === 0 || k !== k) k = 1;
    const dx = -gz / k, dz = gx / k;
    if (level === 4) {
      const A = reachRaw(seed, x + 40 * dx, z + 40 * dz), B = reachRaw(seed, x - 40 * dx, z - 40 * dz);
      if (Math.abs(A - B) > 0.0001) return B < A ? [-dx, -dz, strength] : [dx, dz, strength];
    }
    const R = (k2) => terrain(seed, level, true, x + k2 * dx, z + k2 * dz)[0];
    return R(120) + R(240) > R(-120) + R(-240) ? [-dx, -dz, strength] : [dx, dz, strength];
  }
  const D = drainage(seed, level);
  const [mx, mz] = meander(seed, x, z);
  let best = null, bd = Infinity;
  for (const i of nearBucket(D, mx, mz)) {
    const d = projectOn(D.segs[i], mx, mz)[1];
    if (d < bd) { bd = d; best = D.segs[i]; }
  }
  if (!best) return [0, 0, 0];
  let len = Math.hypot(best.x1 - best.x0, best.z1 - best.z0);
  if (len === 0 || len !== len) len = 1;
  return [(best.x1 - best.x0) / len, (best.z1 - best.z0) / len, strength];
}

function reachRaw(seed, x, z) {
  const N = layers(seed);
  const a = N[0].get(x / 1500, z / 1500), b = N[0].get(x / 1500 + 31.7, z / 1500 - 11.3);
  const wx = x + 320 * a, wz = z + 320 * b;
  const ux = (x * 2 ** -13) * 2 - 1, uz = (z * 2 ** -13) * 2 - 1;
  const sq = Math.pow(Math.pow(uz, 4) + Math.pow(ux, 4), 0.25);
  const r = Math.hypot(ux, uz) * 0.45;
  const m = N[0].get(x / 900, z / 900);
  const d = ((m * 0.08 + (sq * 0.55 + r)) - 0.5) * 2;
  const c2 = (((N[1].get(wx / 2600, wz / 2600) + 0) + N[1].get((wx / 2600) * 2.03, (wz / 2600) * 2.03) * 0.5) / 1.5) * 0.7 + 0.3;
  return Math.max(0, ((c2 + smooth(clamp01(d)) * -1.3) * 45) - 8);
}

function fallsNear(seed, level, x, z) {
  if (level < 5) return 0;
  const D = drainage(seed, level);
  const [mx, mz] = meander(seed, x, z);
  let res = 0;
  for (const i of nearBucket(D, mx, mz)) {
    const s = D.segs[i], st = D.steepness[i];
    if (!(st > 0) || !(s.hops0 >= 1)) continue;
    const dist = projectOn(s, mx, mz)[1] - 12;
    const q = clamp01(((surfaceJ(seed, level, s, 0) - surfaceJ(seed, level, s, 1)) - 1) / 11);
    const wide = clamp01((Math.max(s.width0, s.width1) - 1.5) / 3.5), nr = clamp01(dist / 168);
    res = Math.max(res, (1 - smooth(nr)) * (((smooth(wide) * 0.5 + 0.5) * smooth(q)) * st));
  }
  return res;
}

// FNV-1a 64 over raw height, height, water (little-endian doubles) and the
// biome byte of a 64 x 64 grid, z outer: the digest of the golden tests.
function digest(seed, level) {
  const P = 0x100000001B3n, M = (1n << 64n) - 1n;
  let h = 0xCBF29CE484222325n;
  const dv = new DataView(new ArrayBuffer(8));
  const eat = (v) => { dv.setFloat64(0, v, true); for (let i = 0; i < 8; i++) { h ^= BigInt(dv.getUint8(i)); h = (h * P) & M; } };
  for (let r = 0; r < 64; r++) for (let c = 0; c < 64; c++) {
    const x = c * 128 + 37.25, z = r * 128 + 91.5;
    const [hh, , , bi, water] = sample(seed, level, x, z);
    eat(terrain(seed, level, true, x, z)[0]); eat(hh); eat(water);
    h ^= BigInt(bi); h = (h * P) & M;
  }
  return h.toString();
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
  return [h, moisture, temperature, biome, water, river, bank];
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

// Answers each line of stdin with `answer(fields)`, or "?" where that gives
// nothing, and writes all answers, one line each, when the input ends.
function serve(answer) {
  const rl = readline.createInterface({ input: process.stdin });
  const out = [];
  rl.on('line', (line) => {
    const a = answer(line.trim().split(/\s+/));
    out.push(a === undefined ? '?' : a);
  });
  rl.on('close', () => { process.stdout.write(out.join('\n') + '\n'); });
}

function answer(f) {
  switch (f[0]) {
    case 'm': {
      const r = mulberry32(Number(f[1]));
      const words = [];
      for (let i = 0; i < Number(f[2]); i++) words.push(r() * 4294967296);
      return words.join(' ');
    }
    case 'h': return String(hashInt(fromHex(f[1]), fromHex(f[2]), fromHex(f[3]), fromHex(f[4])));
    case 'n': return toHex(layers(Number(f[1]))[Number(f[2])].get(fromHex(f[3]), fromHex(f[4])));
    case 't': return terrain(Number(f[1]), Number(f[2]), f[3] === '1', fromHex(f[4]), fromHex(f[5])).map(toHex).join(' ');
    case 's': {
      const [h, mo, te, bi] = sample(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4]));
      return [toHex(h), toHex(mo), toHex(te), String(bi)].join(' ');
    }
    case 'D': return dumpDrainage(drainage(Number(f[1]), Number(f[2])));
    case 'f': return flowAt(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4])).map(toHex).join(' ');
    case 'w': return toHex(fallsNear(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4])));
    case 'r': return toHex(riverLevel(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4])));
    case 'g': return digest(Number(f[1]), Number(f[2]));
    case 'p': return toHex(Math.pow(fromHex(f[1]), fromHex(f[2])));
    case 'd': return toHex(advance(fromHex(f[1]), fromHex(f[2]), fromHex(f[3])));
    default: return undefined;
  }
}

module.exports = { fromHex, toHex, hashInt, smooth, clamp01, terrain, sample, serve };
if (require.main === module) serve(answer);
