// The small game the test room replicates: a schema with the root fields
// and records that the client's session and views read, a starting world,
// and a step that moves the bots and animals so that patches keep coming.
import { Room, Schema } from '../state_codec.mjs';

export const T = Object.freeze({
  ROOT: 0, PLAYER: 1, BOT: 2, ANIMAL: 3, MOUNT: 4, DROP: 5,
  SETTLEMENT: 6, BUILDING: 7, FIGHTER: 8, TILE: 9, RELATION: 10,
});

const num = (name) => ({ name, type: 'number' });
const str = (name) => ({ name, type: 'string' });
const bool = (name) => ({ name, type: 'boolean' });
const map = (name, ref) => ({ name, type: 'map', ref });

const BODY_FLAGS = ['dead', 'guard', 'riding', 'crouching', 'gliding', 'climbing', 'boating', 'laden', 'inside',
  'armor', 'supporter'];

export const schema = new Schema([
  { id: T.ROOT, fields: [
    num('seed'), num('genVersion'), num('weatherClock'),
    map('players', T.PLAYER), map('bots', T.BOT), map('animals', T.ANIMAL), map('mounts', T.MOUNT),
    map('drops', T.DROP), map('settlements', T.SETTLEMENT), map('buildings', T.BUILDING),
    map('fighters', T.FIGHTER), map('tiles', T.TILE), map('relations', T.RELATION),
  ] },
  { id: T.PLAYER, fields: [
    str('name'), str('userId'), str('look'), str('weapon'), str('realm'), str('cls'),
    num('x'), num('y'), num('z'), num('yaw'), num('health'), ...BODY_FLAGS.map(bool),
  ] },
  { id: T.BOT, fields: [str('name'), str('weapon'), str('side'), num('x'), num('y'), num('z'), num('yaw'),
    num('health'), bool('dead'), bool('guard')] },
  { id: T.ANIMAL, fields: [str('name'), str('kind'), str('realm'), num('x'), num('y'), num('z'), num('yaw'),
    num('health'), bool('dead')] },
  { id: T.MOUNT, fields: [str('horse'), str('rider'), str('from'), num('x'), num('y'), num('z'), num('yaw'),
    num('bond')] },
  { id: T.DROP, fields: [str('kind'), str('of'), str('owner'), str('weapon'), str('side'), str('look'),
    num('x'), num('y'), num('z'), num('yaw')] },
  { id: T.SETTLEMENT, fields: [str('name'), str('owner'), str('ownerName'), num('x'), num('z'), num('level'),
    bool('campsite'), bool('colony'), num('safeUntil'), num('citizens')] },
  { id: T.BUILDING, fields: [str('type'), str('settlement'), num('gx'), num('gz'), num('rot'), num('angle'),
    num('len'), num('y'), num('pad'), num('form'), num('hp')] },
  { id: T.FIGHTER, fields: [num('since')] },
  { id: T.TILE, fields: [str('owner'), str('settlement')] },
  { id: T.RELATION, fields: [str('status')] },
], T.ROOT);

const fieldOf = (type, name) => schema.fields(type).find((f) => f.name === name);

// The game state of one room. `world` is the scenario's "room" section.
export class Game {
  constructor(world = {}) {
    this.room = new Room(schema);
    this.room.begin();
    this.tick = 0;
    this.spawn = { x: 4096, y: 12, z: 4096, yaw: 0, ...(world.spawn ?? {}) };
    const r = this.room;
    const root = r.root;
    this.maps = {};
    for (const f of schema.fields(T.ROOT)) {
      if (f.type === 'map') {
        this.maps[f.name] = r.newCollection(f);
        r.set(root, f.name, this.maps[f.name]);
      }
    }
    if (world.seed !== null) r.set(root, 'seed', world.seed ?? 20240611);
    if (world.genVersion !== null) r.set(root, 'genVersion', world.genVersion ?? 2);
    r.set(root, 'weatherClock', world.weatherClock ?? 0);

    const { x, z } = this.spawn;
    this.bots = [];
    for (let i = 0; i < (world.bots ?? 2); i++) {
      const b = r.make(T.BOT, { name: `bot ${i + 1}`, weapon: 'spear', side: 'raiders', x: x + 20 + i * 5, y: 10,
        z, yaw: 0, health: 100, dead: false });
      r.mapSet(this.maps.bots, `b${i + 1}`, b);
      this.bots.push(b);
    }
    this.animals = [];
    for (let i = 0; i < (world.animals ?? 2); i++) {
      const a = r.make(T.ANIMAL, { kind: i % 2 ? 'deer' : 'boar', realm: '', x: x - 30, y: 9, z: z + i * 8, yaw: 0,
        health: 40 });
      r.mapSet(this.maps.animals, `a${i + 1}`, a);
      this.animals.push(a);
    }
    const settlements = world.settlements ?? [
      { key: 's1', name: 'Eastwick', owner: 'r1', ownerName: 'Bea', x: x + 100, z: z + 60, level: 2 },
    ];
    for (const s of settlements) {
      const { key, ...fields } = s;
      r.mapSet(this.maps.settlements, key, r.make(T.SETTLEMENT, fields));
    }
    const buildings = world.buildings ?? [
      { key: 'k1', type: 'campfire', settlement: 's1', gx: 520, gz: 517, rot: 0 },
      { key: 'k2', type: 'hut', settlement: 's1', gx: 524, gz: 519, rot: 1, hp: 1 },
      { key: 'k3', type: 'longhouse', settlement: 's1', gx: 516, gz: 521, rot: 0, pad: 1 },
    ];
    for (const b of buildings) {
      const { key, ...fields } = b;
      r.mapSet(this.maps.buildings, key, r.make(T.BUILDING, fields));
    }
    for (const t of world.tiles ?? [{ key: '16,16', owner: 'r1', settlement: 's1' }]) {
      const { key, ...fields } = t;
      r.mapSet(this.maps.tiles, key, r.make(T.TILE, fields));
    }
    this.players = new Map(); // session id -> player structure
    // Clients learn the starting world from their full state, not a patch.
    this.takePatch();
  }

  // The operations written since the last call, and a new patch begun.
  takePatch() {
    const bytes = this.room.end();
    this.room.begin();
    return bytes;
  }

  fullState() {
    return this.room.fullState();
  }

  addPlayer(sessionId, user) {
    const p = this.room.make(T.PLAYER, {
      name: user.name, userId: user.id, look: 'plain', weapon: 'axe', realm: user.realm ?? 'r1', cls: user.cls ?? '',
      x: this.spawn.x, y: this.spawn.y, z: this.spawn.z, yaw: this.spawn.yaw, health: 100,
    });
    this.room.mapSet(this.maps.players, sessionId, p);
    this.players.set(sessionId, p);
  }

  removePlayer(sessionId) {
    this.room.mapDelete(this.maps.players, sessionId);
    this.players.delete(sessionId);
  }

  // A "move" message of the client.
  move(sessionId, payload) {
    const p = this.players.get(sessionId);
    if (!p || typeof payload !== 'object' || payload === null) return;
    for (const k of ['x', 'y', 'z', 'yaw']) {
      if (typeof payload[k] === 'number' && Number.isFinite(payload[k])) this.room.set(p, k, payload[k]);
    }
    if (typeof payload.crouch === 'boolean') this.room.set(p, 'crouching', payload.crouch);
    this.room.set(p, 'gliding', payload.glide === true);
    this.room.set(p, 'climbing', payload.climb === true);
  }

  // Sets root fields or fields of one entry: { seed, genVersion, ... } or
  // { map: "players", key: "...", fields: { ... } }.
  set(change) {
    const r = this.room;
    if (change.map !== undefined) {
      const m = this.maps[change.map];
      if (!m) throw new Error(`no map ${change.map}`);
      const s = m.entries.get(change.key);
      if (change.remove) { r.mapDelete(m, change.key); return; }
      if (!s) {
        const type = schema.fields(T.ROOT).find((f) => f.name === change.map).ref;
        r.mapSet(m, change.key, r.make(type, change.fields ?? {}));
        return;
      }
      for (const [k, v] of Object.entries(change.fields ?? {})) r.set(s, k, v);
      return;
    }
    for (const [k, v] of Object.entries(change)) {
      if (fieldOf(T.ROOT, k)?.type === 'number') r.set(r.root, k, v);
    }
  }

  // One step of the bots and animals (they walk in circles).
  step() {
    this.tick++;
    const r = this.room;
    this.bots.forEach((b, i) => {
      const a = this.tick * 0.05 + i;
      r.set(b, 'x', this.spawn.x + 20 * Math.cos(a));
      r.set(b, 'z', this.spawn.z + 20 * Math.sin(a));
      r.set(b, 'yaw', a);
    });
    this.animals.forEach((an, i) => {
      const a = this.tick * 0.02 + i;
      r.set(an, 'x', this.spawn.x - 30 + 5 * Math.cos(a));
      r.set(an, 'yaw', a);
    });
  }
}

export { BODY_FLAGS, fieldOf };
