// Reference values for the street and road planners' arithmetic, computed by
// V8 with the server's formulas. Usage: node roads_oracle.js MODE IN OUT
// (float64 arrays in and out).
//   reach:    cases of [streets, (parent, hasAt, at, n, n x (x, z, len))...,
//             points, (x, z)...]             -> per case one reach per street
//   shape:    cases of [n, n x (x, z), ax, az, bx, bz] -> per case [m, m x (x, z)]
//   ellipse:  (ax, az, bx, bz) quadruples      -> one margin each (cell 8)
//   headings: seeds                           -> 24 probe headings each
'use strict';
const fs = require('fs');
const [mode, inPath, outPath] = process.argv.slice(2);

const buf = fs.readFileSync(inPath);
const v = new Float64Array(buf.buffer, buf.byteOffset, buf.length / 8);
let at = 0;
const next = () => v[at++];
const out = [];

function reach(streets, points) {
  const r = streets.map(() => 0);
  for (const p of points) {
    let best = -1, bestD = Infinity, bestPos = 0;
    streets.forEach((s, si) => {
      if (s.pts.length < 2) return;
      let sd = Infinity, sp = 0;
      for (let j = 1; j < s.pts.length; j++) {
        const a = s.pts[j - 1], b = s.pts[j];
        const abx = b.x - a.x, abz = b.z - a.z;
        let w = abx * abx + abz * abz;
        if (w === 0) w = 1;
        let t = ((p.x - a.x) * abx + (p.z - a.z) * abz) / w;
        if (t > 1) t = 1;
        else if (t <= 0) t = 0;
        const d = Math.hypot((p.x - a.x) - abx * t, (p.z - a.z) - abz * t);
        if (d < sd) {
          sd = d;
          sp = s.pts[j - 1].len + (s.pts[j].len - s.pts[j - 1].len) * t;
        }
      }
      if (sd < bestD) {
        bestD = sd;
        best = si;
        bestPos = sp;
      }
    });
    if (best >= 0 && bestD <= 12) r[best] = Math.max(r[best], bestPos + 4);
  }
  streets.forEach((s, si) => {
    if (s.parent >= 0 && r[si] > 0) r[s.parent] = Math.max(r[s.parent], (s.hasAt ? s.at : 0) + 3);
  });
  return r;
}

function shape(path, a, b) {
  let p = path.length < 2 ? [a, b] : path.slice();
  p[0] = a;
  p[p.length - 1] = b;
  for (let k = 0; k < 3; k++) {
    const n = [p[0]];
    for (let i = 1; i < p.length; i++) {
      const u = p[i - 1], w = p[i];
      n.push({ x: u.x * 0.75 + w.x * 0.25, z: u.z * 0.75 + w.z * 0.25 });
      n.push({ x: u.x * 0.25 + w.x * 0.75, z: u.z * 0.25 + w.z * 0.75 });
    }
    n.push(p[p.length - 1]);
    p = n;
  }
  const res = [p[0]];
  let carry = 0;
  for (let i = 1; i < p.length; i++) {
    const u = p[i - 1], w = p[i];
    const dx = w.x - u.x, dz = w.z - u.z;
    const len = Math.hypot(dx, dz);
    let t = 3 - carry, last = null;
    while (t <= len) {
      res.push({ x: u.x + (dx * t) / len, z: u.z + (dz * t) / len });
      last = t;
      t += 3;
    }
    carry = last === null ? carry + len : len - last;
  }
  res.push(p[p.length - 1]);
  return res;
}

function hashInt(a, b, c, d) {
  let h = (a | 0) ^ Math.imul((d + 1) | 0, 0x9E3779B1) ^ Math.imul(b | 0, 0x165667B1);
  h = Math.imul(h, 0x27D4EB2F) ^ Math.imul(c | 0, 0x4BF19F61);
  h = Math.imul(h, 0x85EBCA77);
  h ^= h >>> 15;
  h = Math.imul(h, 0xC2B2AE3D);
  h ^= h >>> 16;
  return h >>> 0;
}

if (mode === 'reach') {
  while (at < v.length) {
    const streets = [];
    const ns = next();
    for (let s = 0; s < ns; s++) {
      const parent = next(), hasAt = next() === 1, atv = next(), n = next();
      const pts = [];
      for (let i = 0; i < n; i++) pts.push({ x: next(), z: next(), len: next() });
      streets.push({ parent, hasAt, at: atv, pts });
    }
    const np = next();
    const points = [];
    for (let i = 0; i < np; i++) points.push({ x: next(), z: next() });
    out.push(...reach(streets, points));
  }
} else if (mode === 'shape') {
  while (at < v.length) {
    const n = next();
    const path = [];
    for (let i = 0; i < n; i++) path.push({ x: next(), z: next() });
    const a = { x: next(), z: next() }, b = { x: next(), z: next() };
    const r = shape(path, a, b);
    out.push(r.length);
    for (const p of r) out.push(p.x, p.z);
  }
} else if (mode === 'ellipse') {
  while (at < v.length) {
    const ax = next(), az = next(), bx = next(), bz = next();
    const d = Math.hypot(bx - ax, bz - az);
    out.push(Math.ceil((Math.sqrt((1.6 * d + 320) ** 2 - d ** 2) * 0.5) / 8 + 1) * 8);
  }
} else if (mode === 'headings') {
  while (at < v.length) {
    const seed = next();
    for (let i = 0; i < 24; i++) out.push(((i / 24) * Math.PI) * 2 + (hashInt(seed, i, 0, 71) / 4294967296) * 0.1);
  }
} else {
  throw new Error('unknown mode ' + mode);
}
fs.writeFileSync(outPath, Buffer.from(new Float64Array(out).buffer));
