// Reference placement of scattered objects in plain JavaScript, run by the
// scatter oracle tests. The terrain and climate of levels 1 to 4 are the same
// formulas as world_ref.js; levels 5 to 7 use that script's terrain itself. Reads one request per line on stdin and answers
// one line each on stdout. Doubles travel as 16 hex digits of their bits.
// Required as a module it exports scatterChunk and groveMask (the benchmark
// baseline times them).
//   c SEED LEVEL CX CZ   -> the chunk's objects, ';'-separated, each
//                           "id kind x y z scale rotation" (doubles in hex);
//                           "-" for an empty chunk
//   g SEED X Z           -> the grove mask at (X, Z)
//   k CX CZ ID           -> the item key text
//   K SEED LEVEL CX CZ   -> the chunk key text
'use strict';
const fs = require('fs');
const path = require('path');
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

// Levels 5 to 7 carve rivers and lakes from a drainage model; their terrain
// is taken from world_ref.js, loaded without its request loop.
let carved = null;
function carvedTerrain() {
  if (!carved) {
    const src = fs.readFileSync(path.join(__dirname, 'world_ref.js'), 'utf8');
    const cut = src.indexOf('const rl = readline.createInterface');
    if (cut < 0) throw new Error('world_ref.js: request loop not found');
    carved = new Function('require', src.slice(0, cut) + '\nreturn terrain;')(require);
  }
  return carved;
}

function terrain(seed, level, raw, x, z) {
  if (level >= 5) return carvedTerrain()(seed, level, raw, x, z);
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
    throw new Error('levels 5 to 7 are carved');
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
  return { h, moisture, temperature, biome, river, bank, water };
}


const WORLD = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', '..', '..', 'tables', 'data', 'world.json'), 'utf8'));
const KINDS = ['broadleaf', 'pine', 'bush', 'rock', 'pebble', 'flower', 'fern', 'reed', 'cactus', 'mushroom', 'fruit'];
const DENSITY = [];
for (let b = 0; b < 11; b++) DENSITY.push(KINDS.map((k) => WORLD.BIOMES[String(b)].scatter[k] || 0));
const GROVE_KINDS = new Set([0, 1, 2, 10]);

const unit = (seed, a, b, salt) => hashInt(seed, a, b, salt) / 4294967296;

function valueNoise(seed, X, Z, salt) {
  const ix = Math.floor(X), iz = Math.floor(Z);
  const sx = smooth(X - ix), sz = smooth(Z - iz);
  const a = unit(seed, ix, iz, salt), b = unit(seed, ix + 1, iz, salt);
  const c = unit(seed, ix, iz + 1, salt), d = unit(seed, ix + 1, iz + 1, salt);
  return ((a + sx * (b - a)) + sz * (c - a)) + ((((a - b) - c) + d) * sx) * sz;
}

function groveMask(seed, x, z) {
  const coarse = valueNoise(seed, x / 70, z / 70, 21);
  const fine = valueNoise(seed, x / 24, z / 24, 22);
  return smooth(clamp01((((coarse * 0.7) + (fine * 0.3)) - 0.63) / 0.1));
}

function scatterChunk(seed, level, cx, cz) {
  const H = (p, q) => terrain(seed, level, false, p, q)[0];
  const W = (p, q) => (level < 4 ? 0 : terrain(seed, level, false, p, q)[3]);
  const groves = (seed & 0x40000000) !== 0 && level > 1;
  const hasWater = level > 3;
  const desertRule = level === 7;
  const seat = (x, z, h, scale) => {
    const reach = 0.8 * scale;
    let low = h;
    for (let k = 0; k < 8; k++) {
      const angle = k * Math.PI / 4;
      low = Math.min(low, H(Math.cos(angle) * reach + x, Math.sin(angle) * reach + z));
    }
    return scale * 0.1 + Math.max(low, h - reach);
  };
  const items = [];
  for (let r = 0; r < 16; r++) {
    for (let c = 0; c < 16; c++) {
      const gx = c + cx * 16, gz = r + cz * 16;
      const u = (s) => unit(seed, gx, gz, s);
      const x = (u(1) * 4) + (gx * 4), z = (u(2) * 4) + (gz * 4);
      const s = sample(seed, level, x, z);
      const h = s.h;
      if (h < 0.6) continue;
      const id = r * 16 + c;
      let kind = -1, scale = 0, y = h;
      if (s.water > 0) {
        const w = s.water;
        const slope = Math.max(Math.abs(W(x + 4, z) - w), Math.abs(W(x, z + 4) - w)) * 0.25;
        const m = s.biome === 8 || s.biome === 9 ? 1 : 0;
        const rough = Math.max(Math.max(smooth(clamp01((h - 20) / 25)),
          smooth(clamp01(((Math.abs(H(x + 8, z) - H(x - 8, z)) + Math.abs(H(x, z + 8) - H(x, z - 8))) - 4) * 0.125))), m);
        if (slope < 0.04) {
          if (!(s.river < 0.1)) continue;
          const depth = w - h;
          if (!(depth > 0.1 && depth < 1.7)) continue;
          if (!(valueNoise(seed, x / 18, z / 18, 71) > 0.55)) continue;
          if (!(u(3) < smooth(clamp01((h - 20) / 50)) * 0.5)) continue;
          const a = u(4) * 1.2 + 0.9, b = depth * 2.1 + 0.6;
          scale = a > b ? a : b > a ? b : a;
        } else {
          if (u(3) > (rough * 0.8 + 0.2) * Math.min(slope * 2, 0.35)) continue;
          scale = u(4) * 1.6 + 0.9;
          const reach = scale * 0.6;
          const p = [H(x + reach, z), H(x - reach, z), H(x, z + reach), H(x, z - reach)];
          const hi = Math.max(...p, h), lo = Math.min(...p, h);
          if (hi - lo > scale * 1.1) continue;
        }
        kind = 3;
        y = seat(x, z, h, scale);
      } else {
        if (h > 1 && hasWater && u(6) < 0.6) {
          const wet = [W(x + 4, z), W(x - 4, z), W(x, z + 4), W(x, z - 4)].filter((v) => v > 0);
          if (wet.length > 0) {
            const top = Math.max(...wet), low = Math.min(...wet);
            if (h - top > -0.05 && h - top < 1.4 && top - low < 0.3) { kind = 7; scale = u(4) * 0.6 + 0.7; }
          }
        }
        if (kind < 0 && s.biome === 5 && desertRule) {
          let nearWater = false;
          for (let k = 0; k < 8 && !nearWater; k++) {
            const angle = k * 0.785;
            nearWater = W(x + Math.cos(angle) * 10, z + Math.sin(angle) * 10) > 0;
          }
          const valley = Math.min(H(x + 40, z), H(x - 40, z)) - h > 3 || Math.min(H(x, z - 40), H(x, z + 40)) - h > 3;
          const levelGround = Math.abs(H(x + 3, z) - H(x - 3, z)) + Math.abs(H(x, z + 3) - H(x, z - 3)) < 1.6;
          const wetBank = s.bank > 0.3;
          const f = smooth(clamp01((valueNoise(seed, x / 30, z / 30, 61) - 0.4) / (0.55 - 0.4)));
          if (f > 0 && levelGround && (valley || nearWater || wetBank) && u(8) < f * 0.85) { kind = 0; scale = u(4) * 0.6 + 0.8; }
        }
        if (kind < 0) {
          const g = groves && (s.biome === 2 || s.biome === 4) ? ((groveMask(seed, x, z) * 0.88) / 0.154) + 0.12 : 1;
          let v = u(3), chosen = -1;
          for (let k = 0; k < 11; k++) {
            const band = GROVE_KINDS.has(k) ? DENSITY[s.biome][k] * g : DENSITY[s.biome][k];
            if (band > v) { chosen = k; break; }
            v -= band;
          }
          if (chosen < 0) continue;
          const levelSpot = () => Math.abs(H(x + 1.5, z) - h) + Math.abs(H(x, z + 1.5) - h) <= 1.6;
          const u4 = u(4);
          switch (chosen) {
            case 0: case 1: case 8: case 10: if (!levelSpot()) continue; scale = u4 * 0.9 + 0.75; break;
            case 2: case 6: if (!levelSpot()) continue; scale = u4 * 0.6 + 0.7; break;
            case 5: case 9: if (!levelSpot()) continue; scale = u4 * 0.5 + 0.8; break;
            case 3: scale = ((u4 * u4) * 2.2) + 0.5; y = seat(x, z, h, scale); break;
            case 4: scale = u4 * 0.5 + 0.8; break;
            case 7: if (h > 2.2) continue; scale = u4 * 0.6 + 0.7; break;
          }
          kind = chosen;
        }
      }
      if (kind < 0) continue;
      const rotation = (u(5) * Math.PI) * 2;
      items.push([String(id), String(kind), toHex(x), toHex(y), toHex(z), toHex(scale), toHex(rotation)].join(' '));
    }
  }
  return items.length ? items.join(';') : '-';
}

module.exports = { scatterChunk, groveMask };
if (require.main !== module) return;

const rl = readline.createInterface({ input: process.stdin });
const out = [];
rl.on('line', (line) => {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'c') {
    out.push(scatterChunk(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4])));
  } else if (f[0] === 'g') {
    out.push(toHex(groveMask(fromHex(f[1]), fromHex(f[2]), fromHex(f[3]))));
  } else if (f[0] === 'k') {
    out.push(fromHex(f[1]) + ',' + fromHex(f[2]) + ',' + fromHex(f[3]));
  } else if (f[0] === 'K') {
    out.push(`${fromHex(f[1])}:${fromHex(f[2])}:${fromHex(f[3])},${fromHex(f[4])}`);
  } else {
    out.push('?');
  }
});
rl.on('close', () => { process.stdout.write(out.join('\n') + '\n'); });
