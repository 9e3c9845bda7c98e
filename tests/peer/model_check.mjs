// Model-based check of the client's state decoder: plays a room server that
// makes random state trees and patches with every kind of operation and
// shared references, and prints what a client must see after each patch.
//
//   node model_check.mjs SEED PATCHES [RUNS] [SCENARIO]
//
// Each run (seeds SEED, SEED + 1, ...) starts a new room. SCENARIO is
// "random" (the default: random mutations of a game-like state), "chain"
// (a linked list of 1000 structures, changed and cut), "shared" (5000
// holders of one 20-field structure) or "churn" (arrays of thousands of
// items under removals by id, reversals, holes and additions by id).
// Output, one record a line (bytes in hex):
//   H <handshake>
//   P <patch> <expected view as MessagePack> <live refIds, comma-separated>
//   F <full state of the final model> <expected view>
// The views of the scenarios are flattened (packFlatView in state_codec.mjs):
// a list of tokens rather than nested values, for lists 1000 objects deep.
import { Room, Schema, hex, packFlatView, packView, setNumberForm } from './state_codec.mjs';

const seed = Number(process.argv[2] ?? 1) >>> 0;
const patches = Number(process.argv[3] ?? 40);
const runs = Number(process.argv[4] ?? 1);
const scenario = process.argv[5] ?? 'random';

// mulberry32
let state = seed;
function rand() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (list) => list[int(list.length)];
const chance = (p) => rand() < p;

const ROOT = 0, PLAYER = 1, BOSS = 4, BODY = 2, ITEM = 3;
const schema = new Schema([
  { id: ROOT, fields: [
    { name: 'seed', type: 'number' },
    { name: 'tick', type: 'uint32' },
    { name: 'players', type: 'map', ref: PLAYER },
    { name: 'items', type: 'array', ref: ITEM },
    { name: 'names', type: 'map', child: 'string' },
    { name: 'nums', type: 'array', child: 'int16' },
    { name: 'boss', type: 'ref', ref: PLAYER },
    { name: 'flag', type: 'boolean' },
    { name: 'label', type: 'string' },
    { name: 'favorite', type: 'ref', ref: ITEM },
  ] },
  // Declared before the type it extends.
  { id: PLAYER, extends: BODY, fields: [
    { name: 'name', type: 'string' },
    { name: 'level', type: 'int8' },
    { name: 'bag', type: 'array', ref: ITEM },
    { name: 'pet', type: 'ref', ref: ITEM },
    { name: 'stats', type: 'map', child: 'number' },
    { name: 'alive', type: 'boolean' },
    { name: 'big', type: 'uint64' },
    { name: 'small', type: 'int64' },
  ] },
  { id: BOSS, extends: PLAYER, fields: [{ name: 'rage', type: 'uint32' }] },
  { id: BODY, fields: [
    { name: 'x', type: 'float64' },
    { name: 'y', type: 'number' },
    { name: 'hp', type: 'uint8' },
  ] },
  { id: ITEM, fields: [
    { name: 'kind', type: 'string' },
    { name: 'weight', type: 'float32' },
    { name: 'count', type: 'uint16' },
    { name: 'owner', type: 'int32' },
  ] },
], ROOT);

// Every encoding that can carry the value, one picked at random.
setNumberForm((v) => {
  const forms = ['f64'];
  if (Number.isNaN(v) || Math.fround(v) === v) forms.push('f32');
  if (Number.isInteger(v) && !Object.is(v, -0)) {
    if (v >= 0 && v <= 0x7f) forms.push('fix');
    if (v >= -32 && v < 0) forms.push('negfix');
    if (v >= 0 && v <= 0xff) forms.push('u8');
    if (v >= 0 && v <= 0xffff) forms.push('u16');
    if (v >= 0 && v <= 0xffffffff) forms.push('u32');
    if (v >= 0 && v <= Number.MAX_SAFE_INTEGER) forms.push('u64');
    if (v >= -0x80 && v <= 0x7f) forms.push('i8');
    if (v >= -0x8000 && v <= 0x7fff) forms.push('i16');
    if (v >= -0x80000000 && v <= 0x7fffffff) forms.push('i32');
    if (Math.abs(v) <= Number.MAX_SAFE_INTEGER) forms.push('i64');
  }
  return pick(forms);
});

const TEXTS = ['', 'a', 'Ana', 'héllo', '日本語', '😀 ok', 'x'.repeat(31), 'y'.repeat(32), 'z'.repeat(300)];
const text = () => (chance(0.002) ? 'w'.repeat(70000) : pick(TEXTS));
const number = () => pick([
  () => int(128), () => -1 - int(32), () => 128 + int(65000), () => 70000 + int(4e9), () => -int(2 ** 31),
  () => (rand() - 0.5) * 1e4, () => 2 ** 40 + int(1000), () => -(2 ** 45), () => 1.5, () => -0, () => NaN,
  () => Infinity, () => Math.fround(rand() * 100), () => 2 ** 60,
])();
const bigU = () => pick([0n, 1n, 2n ** 53n + 1n, 2n ** 64n - 1n, BigInt(int(2 ** 31))]);
const bigI = () => pick([0n, -1n, -(2n ** 63n), 2n ** 63n - 1n, BigInt(-int(2 ** 31))]);

let room;
let root;
const field = (type, name) => schema.fields(type).find((f) => f.name === name);

function live(type) {
  const out = [];
  const seen = new Set();
  const walk = (o) => {
    if (!o || typeof o !== 'object' || !('refId' in o) || seen.has(o.refId)) return;
    seen.add(o.refId);
    if ('values' in o) {
      if (schema.isA(o.type, type)) out.push(o);
      o.values.forEach(walk);
    } else if ('entries' in o) {
      [...o.entries.values()].forEach(walk);
    } else {
      o.items.forEach(walk);
    }
  };
  walk(root);
  return out;
}

function newItem() {
  return room.make(ITEM, { kind: text(), weight: number(), count: int(65536), owner: int(2 ** 32) - 2 ** 31 });
}
// An item already in the state, or a new one.
function someItem() {
  const items = live(ITEM);
  return items.length > 0 && chance(0.6) ? pick(items) : newItem();
}
function newPlayer() {
  const boss = chance(0.2);
  const p = room.make(boss ? BOSS : PLAYER, {
    x: (rand() - 0.5) * 8192, y: number(), hp: int(256), name: text(), level: int(256) - 128,
    alive: chance(0.5), big: bigU(), small: bigI(), ...(boss ? { rage: int(2 ** 32) } : {}),
  });
  return p;
}
function ensure(s, name, type) {
  let c = s.values[schema.fieldIndex(s.type, name)];
  if (!c) {
    c = room.newCollection(field(type, name));
    room.set(s, name, c);
  }
  return c;
}
const somePlayer = () => {
  const players = live(PLAYER);
  return players.length > 0 ? pick(players) : null;
};

function refArrayOp(a) {
  const r = rand();
  if (r < 0.35 || a.items.length === 0) room.arrayPush(a, someItem());
  else if (r < 0.5) room.arrayDelete(a, int(a.items.length));
  else if (r < 0.6) { const it = pick(a.items); if (it) room.arrayDeleteById(a, it); }
  else if (r < 0.7) room.arrayAddById(a, chance(0.5) && a.items.some(Boolean) ? pick(a.items.filter(Boolean)) : someItem());
  else if (r < 0.8) room.arraySet(a, int(a.items.length), someItem());
  else if (r < 0.9) room.arrayReverse(a);
  else if (r < 0.95) room.arrayClear(a);
  else room.arrayPush(a, newItem());
}

const mutations = [
  // The common case: positions of players.
  [30, () => { const p = somePlayer(); if (p) { room.set(p, 'x', (rand() - 0.5) * 8192); room.set(p, 'y', number()); } }],
  [6, () => {
    const p = somePlayer(); if (!p) return;
    const k = pick(['hp', 'name', 'level', 'alive', 'big', 'small']);
    room.set(p, k, ({ hp: () => int(256), name: text, level: () => int(256) - 128, alive: () => chance(0.5), big: bigU, small: bigI })[k]());
  }],
  [4, () => { const p = somePlayer(); if (p) room.set(p, 'pet', chance(0.3) ? undefined : someItem()); }],
  [6, () => {
    const p = somePlayer(); if (!p) return;
    if (chance(0.05)) { room.set(p, 'stats', chance(0.5) ? undefined : room.newCollection(field(PLAYER, 'stats'))); return; }
    const m = ensure(p, 'stats', PLAYER);
    const r = rand();
    if (r < 0.6) room.mapSet(m, pick(['a', 'b', 'c', 'd', '1', '10', '2']), number());
    else if (r < 0.9) room.mapDelete(m, pick([...m.entries.keys(), 'none']));
    else room.mapClear(m);
  }],
  [8, () => {
    const p = somePlayer(); if (!p) return;
    if (chance(0.05)) { room.set(p, 'bag', chance(0.5) ? undefined : room.newCollection(field(PLAYER, 'bag'))); return; }
    refArrayOp(ensure(p, 'bag', PLAYER));
  }],
  [8, () => {
    const m = ensure(root, 'players', ROOT);
    const r = rand();
    const keys = [...m.entries.keys()];
    if (r < 0.45 || keys.length === 0) room.mapSet(m, `p${int(40)}`, newPlayer());
    else if (r < 0.7) room.mapDelete(m, pick(keys));
    else if (r < 0.85) room.mapSet(m, pick(keys), chance(0.5) ? newPlayer() : somePlayer());
    else if (r < 0.97) room.mapSet(m, `s${int(5)}`, somePlayer() ?? newPlayer());
    else room.mapClear(m);
  }],
  [8, () => {
    if (chance(0.03)) { room.set(root, 'items', room.newCollection(field(ROOT, 'items'))); return; }
    refArrayOp(ensure(root, 'items', ROOT));
  }],
  [5, () => { const items = live(ITEM); if (items.length) { const it = pick(items); const k = pick(['kind', 'weight', 'count', 'owner']);
    room.set(it, k, ({ kind: text, weight: number, count: () => int(65536), owner: () => int(2 ** 32) - 2 ** 31 })[k]()); } }],
  [5, () => {
    if (chance(0.05)) { room.set(root, 'names', room.newCollection(field(ROOT, 'names'))); return; }
    const m = ensure(root, 'names', ROOT);
    const r = rand();
    if (r < 0.6) room.mapSet(m, pick(['k1', 'k2', 'k3', '7', 'é', '']), text());
    else if (r < 0.9) room.mapDelete(m, pick([...m.entries.keys(), 'none']));
    else room.mapClear(m);
  }],
  [5, () => {
    const a = ensure(root, 'nums', ROOT);
    const r = rand();
    const v = int(65536) - 32768;
    if (r < 0.4 || a.items.length === 0) room.arrayPush(a, v);
    else if (r < 0.6) room.arraySet(a, int(a.items.length), v);
    else if (r < 0.8) room.arrayDelete(a, int(a.items.length));
    else if (r < 0.9) room.arrayReverse(a);
    else room.arrayClear(a);
  }],
  [3, () => { const r = rand(); room.set(root, 'boss', r < 0.3 ? undefined : r < 0.7 ? (somePlayer() ?? undefined) : newPlayer()); }],
  [3, () => room.set(root, 'favorite', chance(0.3) ? undefined : someItem())],
  [4, () => { const k = pick(['seed', 'tick', 'flag', 'label']);
    room.set(root, k, chance(0.1) ? undefined : ({ seed: number, tick: () => int(2 ** 32), flag: () => chance(0.5), label: text })[k]()); }],
];
const total = mutations.reduce((s, [w]) => s + w, 0);
function mutate() {
  let r = rand() * total;
  for (const [w, fn] of mutations) {
    if ((r -= w) < 0) return fn();
  }
}

// ---- scenarios beyond the random game state ----

const NODE = 1, HOLDER = 1, SHARED = 2, THING = 1;
const scenarios = {
  chain: {
    schema: new Schema([
      { id: ROOT, fields: [{ name: 'head', type: 'ref', ref: NODE }, { name: 'size', type: 'uint16' }] },
      { id: NODE, fields: [{ name: 'x', type: 'number' }, { name: 'next', type: 'ref', ref: NODE }] },
    ], ROOT),
    steps: [
      // A list of 1000 nodes, built from the head.
      () => {
        let node = room.make(NODE, { x: 1 });
        room.set(root, 'head', node);
        const nodes = [node];
        for (let i = 2; i <= 1000; ++i) {
          const next = room.make(NODE, { x: i });
          room.set(node, 'next', next);
          nodes.push(next);
          node = next;
        }
        room.set(root, 'size', 1000);
        scenarios.chain.nodes = nodes;
      },
      // Values deep in the list change; the last node gets a successor.
      () => {
        const nodes = scenarios.chain.nodes;
        for (const i of [999, 998, 500, 3]) room.set(nodes[i], 'x', rand() * 100);
        room.set(nodes[999], 'next', room.make(NODE, { x: -1 }));
      },
      // The list is cut in the middle: the rest is freed.
      () => {
        room.set(scenarios.chain.nodes[499], 'next', undefined);
        room.set(root, 'size', 500);
      },
    ],
  },
  shared: {
    schema: new Schema([
      { id: ROOT, fields: [{ name: 'holders', type: 'map', ref: HOLDER }] },
      { id: HOLDER, fields: [{ name: 'n', type: 'uint16' }, { name: 'shared', type: 'ref', ref: SHARED }] },
      { id: SHARED, fields: Array.from({ length: 20 }, (_, i) => ({ name: `f${i}`, type: i % 2 ? 'number' : 'uint8' })) },
    ], ROOT),
    steps: [
      () => {
        const values = {};
        for (let i = 0; i < 20; ++i) values[`f${i}`] = i % 2 ? rand() * 10 : i;
        const shared = room.make(SHARED, values);
        const holders = room.newCollection(scenarios.shared.schema.fields(ROOT)[0]);
        room.set(root, 'holders', holders);
        for (let i = 0; i < 5000; ++i) room.mapSet(holders, `h${i}`, room.make(HOLDER, { n: i, shared }));
        scenarios.shared.value = shared;
        scenarios.shared.holders = holders;
      },
      () => {
        room.set(scenarios.shared.value, 'f3', 99.5);
        for (let i = 0; i < 5000; i += 7) room.mapDelete(scenarios.shared.holders, `h${i}`);
      },
    ],
  },
  churn: {
    schema: new Schema([
      { id: ROOT, fields: [{ name: 'things', type: 'array', ref: THING }, { name: 'nums', type: 'array', child: 'uint16' }] },
      { id: THING, fields: [{ name: 'k', type: 'uint32' }] },
    ], ROOT),
    steps: Array.from({ length: 12 }, (_, n) => () => {
      const own = scenarios.churn.schema;
      const coll = (name) => {
        const i = own.fieldIndex(ROOT, name);
        if (!root.values[i]) room.set(root, name, room.newCollection(own.fields(ROOT)[i]));
        return root.values[i];
      };
      const things = coll('things');
      const nums = coll('nums');
      const make = () => room.make(THING, { k: int(2 ** 32) });
      for (let i = 0; i < (n === 0 ? 3000 : 200); ++i) room.arrayPush(things, make());
      for (let i = 0; i < (n === 0 ? 2000 : 100); ++i) room.arrayPush(nums, int(65536));
      for (let i = 0; i < 600; ++i) {
        const r = rand();
        const present = things.items.filter(Boolean);
        if (r < 0.45 && present.length) room.arrayDeleteById(things, pick(present));
        else if (r < 0.55) room.arrayReverse(chance(0.5) ? things : nums);
        else if (r < 0.65 && present.length) room.arrayAddById(things, pick(present));
        else if (r < 0.75) room.arrayAddById(things, make());
        else if (r < 0.85 && things.items.length) room.arrayDelete(things, int(things.items.length));
        else if (r < 0.92 && things.items.length) room.arraySet(things, int(things.items.length), make());
        else if (nums.items.length) room.arraySet(nums, int(nums.items.length), int(65536));
      }
      if (n === 7) room.arrayClear(nums);
    }),
  },
};

function scenarioRun(sc) {
  const out = [];
  const view = () => hex(packFlatView(room.view()).bytes());
  out.push(`H ${hex(sc.schema.reflection())}`);
  for (const step of sc.steps) {
    room.begin();
    step();
    const bytes = room.end();
    const ids = [...room.live()].sort((a, b) => a - b);
    out.push(`P ${hex(bytes)} ${view()} ${ids.join(',')}`);
  }
  out.push(`F ${hex(room.fullState())} ${view()}`);
  return out;
}

const lines = [];
for (let run = 0; run < runs; ++run) {
  state = (seed + run) >>> 0;
  if (scenario !== 'random') {
    const sc = scenarios[scenario];
    if (!sc) throw new Error(`no scenario ${scenario}`);
    room = new Room(sc.schema);
    root = room.root;
    lines.push(...scenarioRun(sc));
    continue;
  }
  room = new Room(schema);
  root = room.root;
  lines.push(`H ${hex(schema.reflection({ primitiveRefMinusOne: chance(0.5) }))}`);
  for (let n = 0; n < patches; ++n) {
    room.begin();
    const count = n === 0 ? 150 : 1 + int(chance(0.2) ? 60 : 12);
    for (let i = 0; i < count; ++i) mutate();
    const bytes = room.end();
    const ids = [...room.live()].sort((a, b) => a - b);
    lines.push(`P ${hex(bytes)} ${hex(packView(room.view()).bytes())} ${ids.join(',')}`);
  }
  lines.push(`F ${hex(room.fullState())} ${hex(packView(room.view()).bytes())}`);
}
process.stdout.write(lines.join('\n') + '\n');
