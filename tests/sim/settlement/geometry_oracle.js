// Reference for the settlement geometry and economy: the server's formulas in
// JavaScript over records of doubles. Usage: node geometry_oracle.js MODE IN OUT
// where IN and OUT are little-endian float64 arrays.
'use strict';
const fs = require('fs');

const [mode, inPath, outPath] = process.argv.slice(2);
const buf = fs.readFileSync(inPath);
const input = new Float64Array(buf.buffer, buf.byteOffset, buf.length / 8);
const out = [];

const CELL = 2;
const SIZES = { dock: [2, 6], campfire: [2, 2] };
const THICK = 0.35;
const STEP = 2;
const LEVELS = [
  { cap: 8 }, { cap: 16 }, { cap: 30 }, { cap: 60 },
];
const BONUS = { farm: 0.1, gather: 0.25, storage: 0.25 };
const ECO = {
  citizensPerHut: 2, citizensPerLonghouse: 5, eatPerSec: 0.0033333333333333335,
  farmPerSec: 0.016666666666666666, gatherPerSec: 0.025, arrivePerSec: 0.008333333333333333,
  leavePerSec: 0.008333333333333333, baseStorage: 50, storagePerBuilding: 100,
};
const MARKET = { storage: 100, boost: 0.05 };

function turned(kind, rot) {
  const [w, d] = SIZES[kind];
  return rot % 2 === 0 ? [w, d] : [d, w];
}

function dockCorners(gx, gz, rot, angle) {
  const [w, d] = SIZES.dock;
  const hw = w * CELL * 0.5, hd = d * CELL * 0.5;
  const [tw, td] = turned('dock', rot);
  const cx = ((tw + gx) * CELL + gx * CELL) * 0.5;
  const cz = ((td + gz) * CELL + gz * CELL) * 0.5;
  const yaw = rot * -1.5707963267948966 - angle;
  const c = Math.cos(yaw), s = Math.sin(yaw);
  const a = c * hw, b = s * hw, e = hd * s, f = hd * c;
  return [cx - a - e, cz + b - f, cx + a - e, cz - b - f, cx + a + e, cz - b + f, cx - a + e, cz + b + f];
}

function wallDistance(px, pz, gx, gz, angle, len) {
  const sx = gx * CELL, sz = gz * CELL;
  const ex = Math.cos(angle) * len + sx, ez = Math.sin(angle) * len + sz;
  const dx = ex - sx, dz = ez - sz;
  const ww = dx * dx + dz * dz;
  let t = ((px - sx) * dx + (pz - sz) * dz) / (ww || 1);
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - (sx + dx * t), pz - (sz + dz * t));
}

function take(k, fn) {
  for (let i = 0; i + k <= input.length; i += k) out.push(...fn(...input.subarray(i, i + k)));
}

switch (mode) {
  case 'dock':
    take(4, dockCorners);
    break;
  case 'wallbox':
    take(4, (gx, gz, angle, len) => {
      const sx = gx * CELL, sz = gz * CELL;
      const ex = Math.cos(angle) * len + sx, ez = Math.sin(angle) * len + sz;
      return [Math.min(sx, ex) - THICK, Math.min(sz, ez) - THICK, Math.max(sx, ex) + THICK, Math.max(sz, ez) + THICK];
    });
    break;
  case 'walldist':
    take(6, (...a) => [wallDistance(...a)]);
    break;
  case 'wallcost':
    take(1, (len) => [2 * Math.max(1, Math.ceil(len / STEP - 0.01))]);
    break;
  case 'frame':
    take(4, (gx, gz, rot, angle) => {
      const [w, d] = turned('campfire', rot);
      return [(gx * CELL + (w + gx) * CELL) * 0.5, (gz * CELL + (d + gz) * CELL) * 0.5,
        rot * -1.5707963267948966 - (Number.isFinite(angle) ? angle : 0)];
    });
    break;
  case 'economy':
    // level, huts, longhouses, farms, docks, storages, markets_built, citizens,
    // food, wood, stone, income food, wood, stone, working, dt, markets
    take(17, (level, huts, longs, farms, docks, storages, built, citizens, food, wood, stone,
      inFood, inWood, inStone, working, dt, markets) => {
      const cap = Math.round((level * BONUS.storage + 1) *
        (built * MARKET.storage + (storages * ECO.storagePerBuilding + ECO.baseStorage)));
      const housing = Math.min(LEVELS[level].cap, longs * ECO.citizensPerLonghouse + huts * ECO.citizensPerHut);
      const C = Math.floor(citizens);
      const farmers = Math.min(farms + docks, C);
      const gatherers = C - farmers;
      const boost = (markets * MARKET.boost + 1) * (working ? 1 : 0);
      const share = (inWood + 1) / (inStone + inWood + 2);
      let f = ((BONUS.farm * level + 1) * ((farmers * boost) * ECO.farmPerSec) - ECO.eatPerSec * C + inFood / 60) * dt + food;
      const gather = (level * BONUS.gather + 1) * ((boost * gatherers) * ECO.gatherPerSec);
      const w = (gather * share + inWood / 60) * dt + wood;
      const s = dt * (inStone / 60 + (1 - share) * gather) + stone;
      if (f <= 0) {
        f = 0;
        if (C > 0) citizens = Math.max(0, citizens - ECO.leavePerSec * dt);
      } else if (housing > citizens && f > 3) {
        citizens = Math.min(citizens + ECO.arrivePerSec * dt, housing);
      }
      if (citizens > housing) citizens = housing;
      return [Math.min(Math.max(f, 0), cap), Math.min(Math.max(w, 0), cap), Math.min(Math.max(s, 0), cap),
        citizens, cap, housing, farmers, gatherers];
    });
    break;
  default:
    throw new Error('unknown mode ' + mode);
}

fs.writeFileSync(outPath, Buffer.from(new Float64Array(out).buffer));
