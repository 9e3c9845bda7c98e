// Reference for the settlement panel's texts and numbers, computed the way
// the game's server writes them in JavaScript from the same game data.
//
//   node oracle.js MODE < cases
//
// Every input line is a list of doubles as 16 hex digits of their bits,
// separated by spaces; every output line is the answer to one input line.
//   economy: target level citizens food c0..c12 ->
//            short | needs (;) | checklist label:have:need:done (;) | housing | storage
//   cost:    mine growth hasGrowth -> food wood stone
//   steep:   drop -> the too-steep text
// Numbers in the output are 16 hex digits of their bits, "nan" for any NaN.
'use strict';
const fs = require('fs');
const path = require('path');

const data = path.join(__dirname, '..', '..', '..', 'tables', 'data');
const S = JSON.parse(fs.readFileSync(path.join(data, 'settlement.json'), 'utf8'));
const B = JSON.parse(fs.readFileSync(path.join(data, 'buildings.json'), 'utf8'));
const KINDS = ['hut', 'longhouse', 'farm', 'storage', 'wall', 'campfire', 'dock', 'barracks', 'knapper', 'range',
  'stables', 'tower', 'market'];

const view = new DataView(new ArrayBuffer(8));
function fromHex(h) {
  view.setBigUint64(0, BigInt('0x' + h));
  return view.getFloat64(0);
}
function hex(x) {
  if (Number.isNaN(x)) return 'nan';  // any NaN equals any NaN
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

const isLevel = (l) => l >= 0 && Number.isInteger(l) && l < S.LEVELS.length;

function needs(counts, level, citizens, food) {
  const n = level + 1;
  if (!isLevel(n)) return [];
  const L = S.LEVELS[n];
  const out = [];
  const have = Math.floor(citizens);
  if (L.citizens > have) {
    const d = L.citizens - have;
    out.push(`${d} more citizen${d === 1 ? '' : 's'}`);
  }
  for (const [key, count] of Object.entries(L.buildings)) {
    const c = counts[KINDS.indexOf(key)];
    if (count > c) {
      const d = count - c;
      out.push(`${d} more ${B.BUILDINGS[key].name.toLowerCase()}${d === 1 ? '' : 's'}`);
    }
  }
  if (L.food > food) out.push(`${Math.ceil(L.food - food)} more food stored`);
  return out;
}

function short(counts, target, level, citizens, food) {
  const name = isLevel(target) ? S.LEVELS[target].name.toLowerCase() : 'bigger settlement';
  if (target !== level + 1) {
    const current = isLevel(level) ? S.LEVELS[level].name.toLowerCase() : 'settlement';
    return `Needs a ${name} (yours is a ${current})`;
  }
  const n = needs(counts, level, citizens, food);
  return n.length ? `Needs a ${name}: ${n.join(', ')}` : `Needs a ${name}`;
}

function checklist(counts, level, citizens, food) {
  const n = level + 1;
  if (!isLevel(n)) return [];
  const L = S.LEVELS[n];
  const rows = [['Citizens', Math.floor(citizens), L.citizens]];
  for (const [key, count] of Object.entries(L.buildings)) {
    rows.push([B.BUILDINGS[key].name, counts[KINDS.indexOf(key)], count]);
  }
  if (L.food > 0) rows.push(['Food stored', Math.floor(food), L.food]);
  return rows.filter((r) => r[2] > 0).map((r) => [r[0], r[1], r[2], r[2] <= r[1]]);
}

function housing(counts, level) {
  if (!isLevel(level)) return 0;
  const E = S.ECONOMY;
  return Math.min(S.LEVELS[level].cap, counts[1] * E.citizensPerLonghouse + counts[0] * E.citizensPerHut);
}

function storage(counts, level) {
  const E = S.ECONOMY;
  return Math.round((level * S.LEVEL_BONUS.storage + 1) *
    (counts[12] * S.MARKET.storage + (counts[3] * E.storagePerBuilding + E.baseStorage)));
}

const modes = {
  economy(v) {
    const [target, level, citizens, food, ...counts] = v;
    const list = checklist(counts, level, citizens, food)
      .map((r) => `${r[0]}:${hex(r[1])}:${hex(r[2])}:${r[3] ? 1 : 0}`);
    return [short(counts, target, level, citizens, food), needs(counts, level, citizens, food).join(';'),
      list.join(';'), hex(housing(counts, level)), hex(storage(counts, level))].join('|');
  },
  cost(v) {
    const [mine, growth, has] = v;
    const w = Math.max(0, mine - 1);
    const f = has ? Math.sqrt(growth) : 1;
    return [Math.round((10 + 2 * w) * f), Math.round((15 + 4 * w) * f), Math.round((5 + 2 * w) * f)].map(hex).join(' ');
  },
  steep(v) {
    return 'Too steep: the ground drops ' + v[0].toFixed(1) + ' m across it (' + String(3) +
      ' m at most). Try flatter ground';
  },
};

const mode = modes[process.argv[2]];
if (!mode) {
  process.stderr.write('unknown mode\n');
  process.exit(2);
}
const lines = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
process.stdout.write(lines.map((l) => mode(l.split(' ').map(fromHex))).join('\n') + '\n');
