// Reference computations of shoals, loose stones and building pads in plain
// JavaScript, run by the water oracle tests. The terrain and climate come
// from world_ref.js beside this file, required as a module. One request per
// line on stdin, one answer line each on stdout; doubles travel as 16 hex
// digits of their bit pattern.
//   o SEED LEVEL X Z R      -> the shoals near (X, Z): x z pairs
//   c SEED LEVEL CX CZ      -> the loose stones of a chunk: its floats
//   p N pad*N X Z H         -> the height H after N pads (x z hx hz angle level each)
//   l X Z HX HZ ANGLE       -> flat (0 or 1), level, lowest and highest sample of a
//                              footprint over the height sin(0.37 x) * 2 + 0.05 z
'use strict';
const { terrain, sample, hashInt, smooth, clamp01, toHex, fromHex, serve } = require('./world_ref.js');

const smoothstep = (v) => smooth(clamp01(v));

function shoals(seed, level, x, z, r) {
  const out = [];
  for (let cz = Math.floor((z - r) / 40); cz <= Math.floor((z + r) / 40); cz++) {
    for (let cx = Math.floor((x - r) / 40); cx <= Math.floor((x + r) / 40); cx++) {
      if (hashInt(seed, cx, cz, 601) / 4294967296 > 0.2) continue;
      const px = (hashInt(seed, cx, cz, 602) / 4294967296 * 0.6 + (cx + 0.2)) * 40;
      const pz = (hashInt(seed, cx, cz, 603) / 4294967296 * 0.6 + (cz + 0.2)) * 40;
      const h = terrain(seed, level, false, px, pz)[0];
      if (h < -12 || h > -0.5) continue;
      if (Math.hypot(px - x, pz - z) <= r) out.push(px, pz);
    }
  }
  return out;
}

function vnoise(s, X, Z) {
  const ix = Math.floor(X), iz = Math.floor(Z);
  const sx = smooth(X - ix), sz = smooth(Z - iz);
  const a = hashInt(s, ix, iz, 31) / 4294967296, b = hashInt(s, ix + 1, iz, 31) / 4294967296;
  const c = hashInt(s, ix, iz + 1, 31) / 4294967296, d = hashInt(s, ix + 1, iz + 1, 31) / 4294967296;
  return (((a - b) - c) + d) * sx * sz + ((c - a) * sz + ((b - a) * sx + a));
}

function snow(seed, S, x, z, w) {
  if (S.water > 0 || S.height < 0.5) return 0;
  let phi = 0;
  if (S.biome !== 1 && S.biome !== 5) {
    const al = smoothstep((S.temperature - 0.56) / (0.42 - 0.56));
    const be = smoothstep((S.temperature - 0.38) / -0.18);
    const ga = smoothstep((S.height - 35) / 75);
    const m = be > ga ? be : ga;
    if (!(al * m < 0.02)) {
      const F1 = vnoise(seed + 53, x / 1500, z / 1500) * 0.85;
      const F2 = vnoise(seed + 59, x / 400, z / 400) * 0.15;
      const J = smoothstep((S.height - 50) / 80) * 0.22;
      const K = 0.56 - J;
      const a1 = clamp01((S.height - 105) / 85), a2 = clamp01(((F2 + F1) - K) / ((0.74 - J) - K));
      const p = smooth(a1) * 0.72, q = m * smooth(a2);
      phi = al * (p > q ? p : q);
    }
  }
  const m1 = smooth(clamp01((S.height - 70) / 80)) * 0.65, m2 = smooth(clamp01((S.temperature - 0.3) / (0.13 - 0.3))) * 0.5;
  const mu = m1 > m2 ? m1 : m2;
  if (phi < 0.02 && mu < 0.02) return 0;
  const b = smoothstep((w + 0.04) / -0.26);
  const p2 = Math.min(0.97, (b * 0.3 + 0.8) * phi), m3 = Math.min(0.62, (1.1 * b + 0.35) * mu);
  const N20 = vnoise(seed + 31, x / 20, z / 20) * 0.55, N6 = vnoise(seed + 37, x / 6, z / 6) * 0.3;
  const N2 = vnoise(seed + 41, x / 2.2, z / 2.2) * 0.15;
  return clamp01((N2 + (N6 + N20) - (1.025 - (p2 > m3 ? p2 : m3))) * 4 + 0.5);
}

function stones(seed, level, cx, cz) {
  const out = [];
  const T = (x, z) => terrain(seed, level, false, x, z);
  const H = (x, z) => T(x, z)[0];
  const S = (x, z) => {
    const t = T(x, z), s = sample(seed, level, x, z);
    return { height: s[0], temperature: s[2], biome: s[3], river: t[1], water: t[3] };
  };
  const u = (k, c, salt) => hashInt(seed, k, c, salt) / 4294967296;
  const rec = (id, x, y, z, size, uy, us, p, q, variant) => {
    const t = us * p + q, d = t - 1;
    out.push(11, id, x, y, z, size, 2 * (uy * Math.PI), t * (d * 0.4 + 1), t * (d * 0.1 + 1), (1 - d * 0.4) * t, variant);
  };
  const x0 = 64 * cx, z0 = 64 * cz;
  let c = cx * 31 + cz;
  for (let r = 0; r < 26; r++) for (let i = 0; i < 26; i++) {
    const k = 100000 + 26 * r + i;
    const x = (u(k, c, 61) + i) * 2.5 + x0, z = (u(k, c, 62) + r) * 2.5 + z0;
    const t0 = T(x, z), h = t0[0];
    if (h < 0.6) continue;
    const dx = (H(x + 1, z) - H(x - 1, z)) * 0.5, dz = (H(x, z + 1) - H(x, z - 1)) * 0.5;
    const slope = Math.sqrt(dx * dx + dz * dz);
    const g = smoothstep((h - 60) / 55), t = g * -0.22 + 0.5;
    if (t > slope) continue;
    const f = smoothstep((slope - t) / ((t + 0.6) - t));
    if (u(k, c, 63) > (g * 0.3 + 0.65) * f) continue;
    const W = level >= 4 ? t0[3] : 0;
    if (W > h - 0.2) continue;
    const s = S(x, z);
    const n = Math.sqrt((dx * dx + 1) + dz * dz), ny = 1 / n;
    if (s.biome === 9) {
      if (!(smoothstep((ny - 0.7) / (0.5 - 0.7)) >= 0.8)) continue;
    } else {
      const sg = snow(seed, s, x, z, -dz / n);
      const A = smoothstep((ny - 0.6) / (0.82 - 0.6)), B = smoothstep((sg - 0.4) / (0.6 - 0.4)) * 0.95;
      if (A * B > 0.2) continue;
    }
    const e = u(k, c, 64);
    const size = ((e * e) * 0.75 + 0.22) + (g * e) * 0.7;
    rec(k, x, h + (slope * size) * -0.9, z, size, u(k, c, 66), u(k, c, 65), 0.3, 0.85, 0.2);
  }
  for (let r = 0; r < 14; r++) for (let i = 0; i < 14; i++) {
    const k = 300000 + 14 * r + i;
    const x = (u(k, c, 91) + i) * 4.5 + x0, z = (u(k, c, 92) + r) * 4.5 + z0;
    const t0 = T(x, z), h = t0[0];
    if (h < 1.5) continue;
    const W = level >= 4 ? t0[3] : 0;
    if (W > h - 0.5) continue;
    const dx = (H(x + 2, z) - H(x - 2, z)) * 0.25, dz = (H(x, z + 2) - H(x, z - 2)) * 0.25;
    const slope = Math.sqrt(dz * dz + dx * dx);
    if (slope < 0.62) continue;
    const N = vnoise(seed + 131, x / 34 + h / 9, z / 34 - h / 13);
    const a = Math.min(1, Math.max(0, (slope - 0.62) / (0.85 - 0.62)));
    const v = smoothstep((N - 0.42) / 0.18);
    if (u(k, c, 93) > smooth(a) * (v * 0.8 + 0.16)) continue;
    const s = S(x, z);
    if (s.biome === 5 || s.biome === 9) continue;
    const e = u(k, c, 94);
    const size = ((e * e) * 2.4 + 1.7) + v * 0.6;
    rec(k, x, (h - (slope * size) * 0.6) + size * -0.15, z, size, u(k, c, 96), u(k, c, 95), 0.2, 0.76, 0.2);
  }
  c = cx * 37 + cz;
  for (let r = 0; r < 21; r++) for (let i = 0; i < 21; i++) {
    const k = 200000 + 21 * r + i;
    const x = (u(k, c, 71) + i) * 3 + x0, z = (u(k, c, 72) + r) * 3 + z0;
    const t0 = T(x, z), h = t0[0];
    if (h < 1) continue;
    const g = (h - 25) / 70;
    const s = S(x, z);
    const W = level >= 4 ? t0[3] : 0;
    const depth = W - h;
    if (s.biome === 9 && depth < 0) continue;
    if (!(s.river > 0.25 && depth > -0.4 && depth < 0.5)) continue;
    const G = smoothstep(g);
    if (u(k, c, 73) > G * 0.4 + 0.25) continue;
    const e = u(k, c, 74);
    let size = (e * e) * (G * 0.45 + 0.45) + 0.25;
    const alt = (depth + depth) + 0.35;
    if (alt > size) size = alt;
    rec(k, x, h + size * -0.1, z, size, u(k, c, 76), u(k, c, 75), 0.3, 0.85, e > 0.8 ? 6.2 : 2.2);
  }
  return out.map(Math.fround);
}

function padsApply(pads, x, z, h) {
  let inside = 0, isum = 0, wsum = 0, lsum = 0, strongest = 0;
  for (const p of pads) {
    const s = Math.sin(p.angle), c = Math.cos(p.angle);
    const dx = x - p.x, dz = z - p.z;
    const ux = Math.abs(s * dz - c * dx), uz = Math.abs(s * dx + c * dz);
    const qx = Math.max(ux - p.hx, 0), qz = Math.max(uz - p.hz, 0);
    const dist = qx === 0 && qz === 0 ? 0 : Math.hypot(qx, qz);
    if (dist >= 3) continue;
    const w = smooth(1 - dist / 3);
    if (w >= 1) { inside += 1; isum += p.level; }
    else if (w > 0) { const k = w / (1 - w); wsum += k; lsum += k * p.level; if (w > strongest) strongest = w; }
  }
  if (inside > 0) return isum / inside;
  if (wsum > 0) return h + strongest * (lsum / wsum - h);
  return h;
}

function padLevel(x, z, hx, hz, angle) {
  const height = (px, pz) => Math.sin(px * 0.37) * 2 + pz * 0.05;
  const s = Math.sin(angle), c = Math.cos(angle);
  let nx = Math.ceil(hx * 2) | 0, nz = Math.ceil(hz * 2) | 0;
  if (nx < 3) nx = 2;
  if (nz < 3) nz = 2;
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i <= nx; i++) {
    const m = (i * (hx * 2)) / nx - hx, bx = c * m + x, bz = z - m * s;
    for (let j = 0; j <= nz; j++) {
      const o = (j * (hz * 2)) / nz - hz;
      const h = height(s * o + bx, o * c + bz);
      if (h !== h) continue;
      if (h < lo) lo = h;
      if (h > hi) hi = h;
    }
  }
  return [!(hi - lo > 2.5) ? 1 : 0, (hi + lo) * 0.5, lo, hi];
}

serve((f) => {
  switch (f[0]) {
    case 'o': return shoals(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4]), fromHex(f[5])).map(toHex).join(' ');
    case 'c': return stones(Number(f[1]), Number(f[2]), Number(f[3]), Number(f[4])).map(toHex).join(' ');
    case 'p': {
      const n = Number(f[1]);
      const pads = [];
      for (let i = 0; i < n; i++) {
        const v = f.slice(2 + 6 * i, 8 + 6 * i).map(fromHex);
        pads.push({ x: v[0], z: v[1], hx: v[2], hz: v[3], angle: v[4], level: v[5] });
      }
      const [x, z, h] = f.slice(2 + 6 * n, 5 + 6 * n).map(fromHex);
      return toHex(padsApply(pads, x, z, h));
    }
    case 'l': {
      const r = padLevel(...f.slice(1, 6).map(fromHex));
      return [String(r[0]), toHex(r[1]), toHex(r[2]), toHex(r[3])].join(' ');
    }
    default: return undefined;
  }
});
