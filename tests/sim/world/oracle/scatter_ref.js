// Reference placement of scattered objects in plain JavaScript, run by the
// scatter oracle tests. The terrain and climate of every level come from
// world_ref.js beside this file. Reads one request per line on stdin and
// answers one line each on stdout. Doubles travel as 16 hex digits of their
// bits. Required as a module it exports scatterChunk and groveMask (the
// benchmark baseline times them).
//   c SEED LEVEL CX CZ   -> the chunk's objects, ';'-separated, each
//                           "id kind x y z scale rotation" (doubles in hex);
//                           "-" for an empty chunk
//   g SEED X Z           -> the grove mask at (X, Z)
//   k CX CZ ID           -> the item key text
//   K SEED LEVEL CX CZ   -> the chunk key text
'use strict';
const fs = require('fs');
const path = require('path');
const ref = require('./world_ref.js');

const { fromHex, toHex, hashInt, smooth, clamp01, terrain } = ref;

function sample(seed, level, x, z) {
  const [h, moisture, temperature, biome, water, river, bank] = ref.sample(seed, level, x, z);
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

function answer(f) {
  switch (f[0]) {
    case 'c': return scatterChunk(Number(f[1]), Number(f[2]), fromHex(f[3]), fromHex(f[4]));
    case 'g': return toHex(groveMask(fromHex(f[1]), fromHex(f[2]), fromHex(f[3])));
    case 'k': return fromHex(f[1]) + ',' + fromHex(f[2]) + ',' + fromHex(f[3]);
    case 'K': return `${fromHex(f[1])}:${fromHex(f[2])}:${fromHex(f[3])},${fromHex(f[4])}`;
    default: return undefined;
  }
}

module.exports = { scatterChunk, groveMask };
if (require.main === module) ref.serve(answer);
