// Writer of the room server's state encoding, for test peers: numbers and
// texts of the encoding, the type reflection of the join handshake, and a
// replicated object model (structures, maps, arrays with refIds) that
// records every change as operations, the way a room server sends patches.
//
// Written from the encoding's rules only; the client's decoder is tested
// against what this produces.

export const OP = Object.freeze({
  REPLACE: 0,
  DELETE: 64,
  ADD: 128,
  DELETE_AND_ADD: 192,
  CLEAR: 10,
  REVERSE: 15,
  DELETE_BY_ID: 33,
  ADD_BY_ID: 129,
  SWITCH: 255,
  TYPE: 213,
});

export const PRIMS = [
  'string', 'number', 'boolean', 'int8', 'uint8', 'int16', 'uint16',
  'int32', 'uint32', 'int64', 'uint64', 'float32', 'float64',
];

const utf8 = new TextEncoder();

// A growable byte buffer.
export class Bytes {
  constructor() {
    this.buf = new Uint8Array(256);
    this.len = 0;
  }
  grow(n) {
    if (this.len + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.len + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.len));
    this.buf = next;
  }
  u8(v) {
    this.grow(1);
    this.buf[this.len++] = v & 0xff;
    return this;
  }
  raw(bytes) {
    this.grow(bytes.length);
    this.buf.set(bytes, this.len);
    this.len += bytes.length;
    return this;
  }
  view(n) {
    this.grow(n);
    const dv = new DataView(this.buf.buffer, this.len, n);
    this.len += n;
    return dv;
  }
  bytes() {
    return this.buf.slice(0, this.len);
  }
}

// A number of the state encoding. `form` forces one encoding (for tests of
// every form); by default the smallest exact one is chosen.
export function writeNumber(out, v, form) {
  if (form === undefined) {
    if (Number.isInteger(v) && !Object.is(v, -0)) {
      if (v >= 0 && v <= 0x7f) form = 'fix';
      else if (v >= -32 && v < 0) form = 'negfix';
      else if (v >= 0 && v <= 0xff) form = 'u8';
      else if (v >= 0 && v <= 0xffff) form = 'u16';
      else if (v >= 0 && v <= 0xffffffff) form = 'u32';
      else if (v >= -0x80 && v < 0) form = 'i8';
      else if (v >= -0x8000 && v < 0) form = 'i16';
      else if (v >= -0x80000000 && v < 0) form = 'i32';
      else form = 'f64';
    } else if (Math.fround(v) === v || Number.isNaN(v)) {
      form = 'f32';
    } else {
      form = 'f64';
    }
  }
  switch (form) {
    case 'fix': return out.u8(v);
    case 'negfix': return out.u8(v & 0xff);
    case 'u8': return out.u8(0xcc).u8(v);
    case 'u16': out.u8(0xcd).view(2).setUint16(0, v, true); return out;
    case 'u32': out.u8(0xce).view(4).setUint32(0, v, true); return out;
    case 'u64': {
      // Two unsigned 32-bit halves, low first.
      const big = BigInt(v);
      const dv = out.u8(0xcf).view(8);
      dv.setUint32(0, Number(big & 0xffffffffn), true);
      dv.setUint32(4, Number(big >> 32n), true);
      return out;
    }
    case 'i8': out.u8(0xd0).view(1).setInt8(0, v); return out;
    case 'i16': out.u8(0xd1).view(2).setInt16(0, v, true); return out;
    case 'i32': out.u8(0xd2).view(4).setInt32(0, v, true); return out;
    case 'i64': out.u8(0xd3).view(8).setBigInt64(0, BigInt(v), true); return out;
    case 'f32': out.u8(0xca).view(4).setFloat32(0, v, true); return out;
    case 'f64': out.u8(0xcb).view(8).setFloat64(0, v, true); return out;
    default: throw new Error(`no number form ${form}`);
  }
}

// A text of the state encoding (lengths little-endian).
export function writeString(out, text) {
  const b = utf8.encode(text);
  const n = b.length;
  if (n <= 31) out.u8(0xa0 | n);
  else if (n <= 0xff) out.u8(0xd9).u8(n);
  else if (n <= 0xffff) out.u8(0xda).view(2).setUint16(0, n, true);
  else out.u8(0xdb).view(4).setUint32(0, n, true);
  return out.raw(b);
}

// Chooses the encoding of each "number" value; undefined picks the
// smallest exact form. Test peers set it to exercise every form.
let numberForm = () => undefined;
export function setNumberForm(fn) {
  numberForm = fn ?? (() => undefined);
}

// One value of a primitive field type.
export function writePrimitive(out, prim, v) {
  switch (prim) {
    case 'string': return writeString(out, v);
    case 'number': return writeNumber(out, v, numberForm(v));
    case 'boolean': return out.u8(v ? 1 : 0);
    case 'int8': out.view(1).setInt8(0, v); return out;
    case 'uint8': return out.u8(v);
    case 'int16': out.view(2).setInt16(0, v, true); return out;
    case 'uint16': out.view(2).setUint16(0, v, true); return out;
    case 'int32': out.view(4).setInt32(0, v, true); return out;
    case 'uint32': out.view(4).setUint32(0, v, true); return out;
    case 'int64': out.view(8).setBigInt64(0, BigInt(v), true); return out;
    case 'uint64': out.view(8).setBigUint64(0, BigInt(v), true); return out;
    case 'float32': out.view(4).setFloat32(0, v, true); return out;
    case 'float64': out.view(8).setFloat64(0, v, true); return out;
    default: throw new Error(`no primitive ${prim}`);
  }
}

// A schema: type id -> { id, extends, fields: [{ name, type, ref?, child? }] }
// where `type` is a primitive name, 'ref', 'map' or 'array'; `ref` names the
// referenced type and `child` the primitive of a primitive collection.
export class Schema {
  constructor(types, rootType) {
    this.types = new Map(types.map((t) => [t.id, t]));
    this.order = types.map((t) => t.id);
    this.rootType = rootType;
  }

  // The fields of a type with the inherited ones first.
  fields(id) {
    const chain = [];
    for (let t = id; t !== undefined && this.types.has(t) && !chain.includes(t); t = this.types.get(t).extends) {
      chain.push(t);
    }
    return chain.reverse().flatMap((t) => this.types.get(t).fields);
  }

  fieldIndex(typeId, name) {
    const i = this.fields(typeId).findIndex((f) => f.name === name);
    if (i < 0) throw new Error(`type ${typeId} has no field ${name}`);
    return i;
  }

  isA(typeId, baseId) {
    for (let t = typeId; t !== undefined; t = this.types.get(t)?.extends) if (t === baseId) return true;
    return false;
  }

  // The handshake bytes: the reflection written as replicated state of the
  // built-in reflection types (root: types, rootType; type: id, extendsId,
  // fields; field: name, type, referencedType, childPrimitive).
  reflection({ primitiveRefMinusOne = false } = {}) {
    const out = new Bytes();
    let next = 1;
    const list = next++;
    out.u8(OP.ADD | 0); writeNumber(out, list);
    out.u8(OP.ADD | 1); writeNumber(out, this.rootType);
    const typeRefs = this.order.map(() => next++);
    out.u8(OP.SWITCH); writeNumber(out, list);
    typeRefs.forEach((ref, i) => { out.u8(OP.ADD); writeNumber(out, i); writeNumber(out, ref); });
    this.order.forEach((id, i) => {
      const t = this.types.get(id);
      out.u8(OP.SWITCH); writeNumber(out, typeRefs[i]);
      out.u8(OP.ADD | 0); writeNumber(out, id);
      if (t.extends !== undefined) { out.u8(OP.ADD | 1); writeNumber(out, t.extends); }
      if (t.fields.length === 0) return;
      const flist = next++;
      out.u8(OP.ADD | 2); writeNumber(out, flist);
      const frefs = t.fields.map(() => next++);
      out.u8(OP.SWITCH); writeNumber(out, flist);
      frefs.forEach((ref, j) => { out.u8(OP.ADD); writeNumber(out, j); writeNumber(out, ref); });
      t.fields.forEach((f, j) => {
        out.u8(OP.SWITCH); writeNumber(out, frefs[j]);
        out.u8(OP.ADD | 0); writeString(out, f.name);
        out.u8(OP.ADD | 1); writeString(out, f.type);
        if (f.ref !== undefined) { out.u8(OP.ADD | 2); writeNumber(out, f.ref); }
        else if (f.child !== undefined && primitiveRefMinusOne) { out.u8(OP.ADD | 2); writeNumber(out, -1); }
        if (f.child !== undefined) { out.u8(OP.ADD | 3); writeString(out, f.child); }
      });
    });
    return out.bytes();
  }
}

// Replicated objects. Every object has a refId; structures have a type and
// one value per field (undefined = unset); maps keep insertion-ordered
// entries with the wire index of each key; arrays keep items with holes.
export class Struct {
  constructor(refId, type, nfields) {
    this.refId = refId;
    this.type = type;
    this.values = new Array(nfields).fill(undefined);
  }
}
export class MapColl {
  constructor(refId, field) {
    this.refId = refId;
    this.field = field; // { type: 'map', ref?, child? }
    this.entries = new Map(); // key -> value
    this.index = new Map(); // key -> wire index
    this.nextIndex = 0;
  }
}
export class ArrayColl {
  constructor(refId, field) {
    this.refId = refId;
    this.field = field;
    this.items = []; // undefined = hole
  }
}

const isObj = (v) => v instanceof Struct || v instanceof MapColl || v instanceof ArrayColl;

// The replicated state as a room server holds it, writing each change as
// operations into the current patch.
export class Room {
  constructor(schema) {
    this.schema = schema;
    this.nextRef = 1;
    this.root = new Struct(0, schema.rootType, schema.fields(schema.rootType).length);
    this.patch = new Bytes();
    this.current = 0;
  }

  // Starts a patch; the current object of a new stream is the root.
  begin() {
    this.patch = new Bytes();
    this.current = 0;
  }
  end() {
    return this.patch.bytes();
  }

  at(obj) {
    if (this.current !== obj.refId) {
      this.patch.u8(OP.SWITCH);
      writeNumber(this.patch, obj.refId);
      this.current = obj.refId;
    }
  }

  newStruct(type) {
    return new Struct(this.nextRef++, type, this.schema.fields(type).length);
  }
  newCollection(field) {
    return field.type === 'map' ? new MapColl(this.nextRef++, field) : new ArrayColl(this.nextRef++, field);
  }

  // Writes a reference value, with the type marker when the object's type
  // differs from the declared one.
  writeRef(obj, declared, op) {
    writeNumber(this.patch, obj.refId);
    if (op >= OP.ADD && obj instanceof Struct && obj.type !== declared) {
      this.patch.u8(OP.TYPE);
      writeNumber(this.patch, obj.type);
    }
  }

  // Sets a structure field. Objects given as values that are new (never
  // written) have their contents written right after.
  set(s, name, value) {
    const i = this.schema.fieldIndex(s.type, name);
    const f = this.schema.fields(s.type)[i];
    const prev = s.values[i];
    if (value === undefined) {
      if (prev === undefined) return;
      this.at(s);
      this.patch.u8(OP.DELETE | i);
      s.values[i] = undefined;
      return;
    }
    if (f.type === 'ref' || f.type === 'map' || f.type === 'array') {
      if (prev === value) return;
      const op = prev === undefined ? OP.ADD : OP.DELETE_AND_ADD;
      this.at(s);
      this.patch.u8(op | i);
      this.writeRef(value, f.ref, op);
      s.values[i] = value;
      this.introduce(value);
      return;
    }
    this.at(s);
    this.patch.u8((prev === undefined ? OP.ADD : OP.REPLACE) | i);
    writePrimitive(this.patch, f.type, value);
    s.values[i] = value;
  }

  // Writes the contents of an object the first time it is referenced.
  introduce(obj) {
    if (obj.introduced) return;
    obj.introduced = true;
    const pending = obj.pending ?? [];
    obj.pending = undefined;
    for (const fn of pending) fn();
  }

  // Builds a new structure whose fields are set when it is first written.
  make(type, values) {
    const s = this.newStruct(type);
    s.pending = [() => { for (const [k, v] of Object.entries(values)) this.set(s, k, v); }];
    return s;
  }

  // Maps.
  mapSet(m, key, value) {
    const f = m.field;
    const prev = m.entries.get(key);
    if (f.ref !== undefined) {
      if (prev === value) return;
      this.at(m);
      if (prev === undefined) {
        const idx = m.nextIndex++;
        m.index.set(key, idx);
        this.patch.u8(OP.ADD); writeNumber(this.patch, idx); writeString(this.patch, key);
        this.writeRef(value, f.ref, OP.ADD);
      } else {
        this.patch.u8(OP.DELETE_AND_ADD); writeNumber(this.patch, m.index.get(key)); writeString(this.patch, key);
        this.writeRef(value, f.ref, OP.DELETE_AND_ADD);
      }
      m.entries.set(key, value);
      this.introduce(value);
      return;
    }
    this.at(m);
    if (prev === undefined) {
      const idx = m.nextIndex++;
      m.index.set(key, idx);
      this.patch.u8(OP.ADD); writeNumber(this.patch, idx); writeString(this.patch, key);
    } else {
      // A known key is named by its index alone.
      this.patch.u8(OP.REPLACE); writeNumber(this.patch, m.index.get(key));
    }
    writePrimitive(this.patch, f.child, value);
    m.entries.set(key, value);
  }
  mapDelete(m, key) {
    if (!m.entries.has(key)) return;
    this.at(m);
    this.patch.u8(OP.DELETE); writeNumber(this.patch, m.index.get(key));
    m.entries.delete(key);
    m.index.delete(key);
  }
  mapClear(m) {
    this.at(m);
    this.patch.u8(OP.CLEAR);
    m.entries.clear();
    m.index.clear();
  }

  // Arrays.
  arraySet(a, i, value) {
    const f = a.field;
    const prev = a.items[i];
    this.at(a);
    if (f.ref !== undefined) {
      if (prev === value) return;
      const op = prev === undefined ? OP.ADD : OP.DELETE_AND_ADD;
      this.patch.u8(op); writeNumber(this.patch, i);
      this.writeRef(value, f.ref, op);
      a.items[i] = value;
      this.introduce(value);
      return;
    }
    this.patch.u8(prev === undefined ? OP.ADD : OP.REPLACE); writeNumber(this.patch, i);
    writePrimitive(this.patch, f.child, value);
    a.items[i] = value;
  }
  arrayPush(a, value) {
    this.arraySet(a, a.items.length, value);
  }
  // Leaves a hole.
  arrayDelete(a, i) {
    if (i >= a.items.length) return;
    this.at(a);
    this.patch.u8(OP.DELETE); writeNumber(this.patch, i);
    a.items[i] = undefined;
  }
  arrayDeleteById(a, obj) {
    const i = a.items.indexOf(obj);
    if (i < 0) return;
    this.at(a);
    this.patch.u8(OP.DELETE_BY_ID); writeNumber(this.patch, obj.refId);
    a.items.splice(i, 1);
  }
  arrayAddById(a, obj) {
    this.at(a);
    this.patch.u8(OP.ADD_BY_ID); writeNumber(this.patch, obj.refId);
    this.writeRef(obj, a.field.ref, OP.ADD_BY_ID);
    if (!a.items.includes(obj)) a.items.push(obj);
    this.introduce(obj);
  }
  arrayReverse(a) {
    this.at(a);
    this.patch.u8(OP.REVERSE);
    a.items.reverse();
  }
  arrayClear(a) {
    this.at(a);
    this.patch.u8(OP.CLEAR);
    a.items = [];
  }

  // The whole state as one full-state stream, as a joining client gets it:
  // each object's contents once, every reference where it stands.
  fullState() {
    const out = new Bytes();
    const written = new Set();
    const queue = [this.root];
    const writeValueRef = (obj, declared, op) => {
      writeNumber(out, obj.refId);
      if (obj instanceof Struct && obj.type !== declared) { out.u8(OP.TYPE); writeNumber(out, obj.type); }
      if (!written.has(obj.refId)) { written.add(obj.refId); queue.push(obj); }
    };
    written.add(0);
    let first = true;
    while (queue.length > 0) {
      const obj = queue.shift();
      if (!first) { out.u8(OP.SWITCH); writeNumber(out, obj.refId); }
      first = false;
      if (obj instanceof Struct) {
        this.schema.fields(obj.type).forEach((f, i) => {
          const v = obj.values[i];
          if (v === undefined) return;
          out.u8(OP.ADD | i);
          if (isObj(v)) writeValueRef(v, f.ref, OP.ADD);
          else writePrimitive(out, f.type, v);
        });
      } else if (obj instanceof MapColl) {
        let idx = 0;
        for (const [k, v] of obj.entries) {
          out.u8(OP.ADD); writeNumber(out, idx++); writeString(out, k);
          if (obj.field.ref !== undefined) writeValueRef(v, obj.field.ref, OP.ADD);
          else writePrimitive(out, obj.field.child, v);
        }
      } else {
        let idx = 0;
        for (const v of obj.items) {
          if (v === undefined) continue;
          out.u8(OP.ADD); writeNumber(out, idx++);
          if (obj.field.ref !== undefined) writeValueRef(v, obj.field.ref, OP.ADD);
          else writePrimitive(out, obj.field.child, v);
        }
      }
    }
    return out.bytes();
  }

  // The refIds reachable from the root.
  live() {
    const seen = new Set();
    const stack = [this.root];
    while (stack.length > 0) {
      const o = stack.pop();
      if (seen.has(o.refId)) continue;
      seen.add(o.refId);
      const values = o instanceof Struct ? o.values : o instanceof MapColl ? [...o.entries.values()] : o.items;
      for (const v of values) if (isObj(v)) stack.push(v);
    }
    return seen;
  }

  // The JSON view the client should show for the state: structures as
  // objects of every field (unset as null), maps in entry order, arrays
  // without holes; each number in the form its field type gives it.
  view(obj = this.root) {
    if (obj instanceof Struct) {
      const out = new Map();
      this.schema.fields(obj.type).forEach((f, i) => {
        const v = obj.values[i];
        out.set(f.name, v === undefined ? null : isObj(v) ? this.view(v) : viewPrimitive(f.type, v));
      });
      return out;
    }
    if (obj instanceof MapColl) {
      const out = new Map();
      for (const [k, v] of obj.entries) out.set(k, isObj(v) ? this.view(v) : viewPrimitive(obj.field.child, v));
      return out;
    }
    return obj.items.filter((v) => v !== undefined).map((v) => (isObj(v) ? this.view(v) : viewPrimitive(obj.field.child, v)));
  }
}

// A tagged number: { int } for the integer field types, { float } for the
// rest; non-finite floats are null.
export function viewPrimitive(prim, v) {
  switch (prim) {
    case 'string':
    case 'boolean':
      return v;
    case 'int8': case 'uint8': case 'int16': case 'uint16': case 'int32': case 'uint32':
      return { int: v };
    case 'int64': case 'uint64':
      return { float: Number(BigInt(v)) };
    case 'float32':
      return Number.isFinite(Math.fround(v)) ? { float: Math.fround(v) } : null;
    default:
      return Number.isFinite(v) ? { float: v } : null;
  }
}

// MessagePack of a view that keeps the number forms apart: floats always as
// float64, integers as 32-bit integer forms.
export function packView(v, out = new Bytes()) {
  if (v === null) return out.u8(0xc0);
  if (v === true || v === false) return out.u8(v ? 0xc3 : 0xc2);
  if (typeof v === 'string') {
    const b = utf8.encode(v);
    out.u8(0xdb).view(4).setUint32(0, b.length, false);
    return out.raw(b);
  }
  if (Array.isArray(v)) {
    out.u8(0xdd).view(4).setUint32(0, v.length, false);
    for (const item of v) packView(item, out);
    return out;
  }
  if (v instanceof Map) {
    out.u8(0xdf).view(4).setUint32(0, v.size, false);
    for (const [k, item] of v) { packView(k, out); packView(item, out); }
    return out;
  }
  if ('float' in v) { out.u8(0xcb).view(8).setFloat64(0, v.float, false); return out; }
  if (v.int >= 0) { out.u8(0xce).view(4).setUint32(0, v.int, false); return out; }
  out.u8(0xd2).view(4).setInt32(0, v.int, false);
  return out;
}

// The view packed as a flat MessagePack array of tokens, for views nested
// deeper than a MessagePack reader follows: [0, n] opens an object of n
// members, each its key text followed by its value; [1, n] opens an array
// of n items; [2, v] is a primitive (packed as packView packs it).
export function packFlatView(view) {
  const out = new Bytes();
  out.u8(0xdd);
  const at = out.len;
  out.view(4);
  let count = 0;
  const token = (kind) => {
    out.u8(0x92).u8(kind);
    ++count;
  };
  const walk = (v) => {
    if (v instanceof Map) {
      token(0);
      packView({ int: v.size }, out);
      for (const [k, item] of v) {
        packView(k, out);
        ++count;
        walk(item);
      }
    } else if (Array.isArray(v)) {
      token(1);
      packView({ int: v.length }, out);
      for (const item of v) walk(item);
    } else {
      token(2);
      packView(v, out);
    }
  };
  walk(view);
  new DataView(out.buf.buffer).setUint32(at, count, false);
  return out;
}

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
