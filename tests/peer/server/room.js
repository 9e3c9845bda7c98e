// The WebSocket room: seats made by matchmaking, the join frame with the
// type handshake, the full state after the client's join answer, patches
// on a timer, ping echoes, game messages both ways, and the room faults a
// scenario scripts (closes with a code, TCP drops, broken frames).
import { WebSocketServer } from 'ws';
import { decodeMulti, encode } from '@msgpack/msgpack';

import { Bytes, writeNumber, writeString } from '../state_codec.mjs';
import { Game, schema } from './game.js';

// The actions a room runs (README.md, "Actions"); the server runs the rest.
export const ROOM_ACTIONS = new Set(['close', 'drop', 'bad_frame', 'send', 'split', 'send_bytes', 'flood', 'error',
  'raw', 'pause', 'flood_pings', 'trickle', 'text', 'ping', 'set', 'full']);

export const CODE = Object.freeze({ JOIN: 10, ERROR: 11, LEAVE: 12, DATA: 13, STATE: 14, PATCH: 15, BYTES: 17,
  PING: 18 });

const hex = (b) => Buffer.from(b).toString('hex');

// Reads the type of a room-data frame from the client: a state-encoding
// text or number. Returns { type, offset } or throws.
function readType(buf, at) {
  const p = buf[at];
  let n;
  let start;
  if (p >= 0xa0 && p <= 0xbf) { n = p & 0x1f; start = at + 1; }
  else if (p === 0xd9) { n = buf[at + 1]; start = at + 2; }
  else if (p === 0xda) { n = buf.readUInt16LE(at + 1); start = at + 3; }
  else if (p === 0xdb) { n = buf.readUInt32LE(at + 1); start = at + 5; }
  else if (p <= 0x7f) return { type: p, offset: at + 1 };
  else throw new Error(`type prefix ${p}`);
  if (start + n > buf.length) throw new Error('truncated type');
  return { type: buf.subarray(start, start + n).toString('utf8'), offset: start + n };
}

export function roomData(type, payload) {
  const out = new Bytes().u8(CODE.DATA);
  if (typeof type === 'number') writeNumber(out, type); else writeString(out, type);
  if (payload !== undefined) out.raw(encode(payload));
  return out.bytes();
}

export class Rooms {
  // `server` gives: scenario, record(event), userOfToken(token), act(action).
  constructor(server) {
    this.server = server;
    this.wss = new WebSocketServer({ noServer: true });
    this.seats = new Map(); // session id -> { roomName, roomId, processId, user }
    this.games = new Map(); // room id -> { game, clients: Set, timer }
    this.clients = new Set();
    this.nextSeat = 1;
    this.timers = new Set();
    this.retirements = 0; // a script still to run stops when this changes
  }

  roomOptions() {
    return this.server.scenario.room ?? {};
  }

  // Matchmaking: a seat in the room of that name.
  reserve(roomName, user) {
    const sessionId = `s${this.nextSeat++}${Math.random().toString(36).slice(2, 8)}`;
    const seat = { roomName, roomId: `room-${roomName}`, processId: this.server.processId, user, sessionId };
    this.seats.set(sessionId, seat);
    return seat;
  }

  gameOf(roomId) {
    let g = this.games.get(roomId);
    if (!g) {
      const opts = this.roomOptions();
      g = { game: new Game(opts), clients: new Set(), timer: null };
      const ms = opts.patch_ms ?? 100;
      if (ms > 0) g.timer = setInterval(() => this.tick(g), ms);
      this.games.set(roomId, g);
    }
    return g;
  }

  // Sends what changed since the last patch to every joined client.
  flush(g) {
    const patch = g.game.takePatch();
    if (patch.length === 0) return;
    const frame = Buffer.concat([Buffer.from([CODE.PATCH]), Buffer.from(patch)]);
    for (const c of g.clients) if (c.joined) c.ws.send(frame);
  }

  tick(g) {
    if (this.roomOptions().still) return this.flush(g);
    g.game.step();
    this.flush(g);
  }

  // An upgrade request (already read by the HTTP side). `path` has the
  // server's prefix removed.
  upgrade(req, socket, head, path) {
    const url = new URL(path, 'http://room.invalid');
    const parts = url.pathname.split('/').filter((s) => s.length > 0).map(decodeURIComponent);
    const sessionId = url.searchParams.get('sessionId') ?? '';
    const seat = this.seats.get(sessionId);
    if (!seat || parts.length !== 2 || parts[0] !== seat.processId || parts[1] !== seat.roomId) {
      this.server.record({ kind: 'ws_refused', path });
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 12\r\n\r\nno such seat');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      socket.resume();
      this.open(ws, seat, path);
    });
  }

  open(ws, seat, path) {
    const g = this.gameOf(seat.roomId);
    const client = { ws, seat, game: g, joined: false };
    g.clients.add(client);
    this.clients.add(client);
    const sid = seat.sessionId;
    this.server.record({ kind: 'ws_open', session: sid, path });
    ws.on('message', (data, isBinary) => this.onMessage(client, Buffer.from(data), isBinary));
    ws.on('close', (code, reason) => {
      this.server.record({ kind: 'ws_close', session: sid, code, reason: reason.toString() });
      this.drop(client);
    });
    ws.on('error', (e) => this.server.record({ kind: 'ws_error', session: sid, error: String(e.message) }));
    // WebSocket pings from the server, as a real one sends to keep the
    // connection alive.
    const pingMs = this.roomOptions().ping_ms ?? 0;
    if (pingMs > 0) {
      client.pinger = setInterval(() => { if (ws.readyState === 1) ws.ping(Buffer.from('keep')); }, pingMs);
    }
    ws.on('pong', (data) => this.server.record({ kind: 'ws_pong', session: sid, hex: hex(data) }));

    const opts = this.roomOptions();
    const token = `rejoin-${sid}`;
    const serializer = opts.serializer ?? 'schema';
    const handshake = schema.reflection();
    const out = new Bytes().u8(CODE.JOIN).u8(token.length).raw(Buffer.from(token)).u8(serializer.length)
      .raw(Buffer.from(serializer));
    writeNumber(out, handshake.length);
    out.raw(handshake);
    ws.send(out.bytes());
  }

  drop(client) {
    clearInterval(client.pinger);
    clearInterval(client.flooder);
    client.trickling = false;
    if (!this.clients.delete(client)) return;
    const g = client.game;
    g.clients.delete(client);
    if (client.joined) {
      g.game.removePlayer(client.seat.sessionId);
      this.flush(g);
    }
  }

  onMessage(client, buf, isBinary) {
    const sid = client.seat.sessionId;
    if (!isBinary) {
      this.server.record({ kind: 'ws_text', session: sid, text: buf.toString('utf8') });
      return;
    }
    const event = { kind: 'frame', session: sid, hex: hex(buf), code: buf.length > 0 ? buf[0] : null };
    try {
      if (buf[0] === CODE.DATA) {
        const { type, offset } = readType(buf, 1);
        event.type = type;
        if (offset < buf.length) {
          for (const v of decodeMulti(buf.subarray(offset))) { event.payload = v; break; }
        }
      }
    } catch (e) {
      event.error = String(e.message);
    }
    this.server.record(event);
    const g = client.game;
    switch (buf[0]) {
      case CODE.JOIN:
        if (!client.joined) {
          g.game.addPlayer(sid, client.seat.user);
          // Everyone else learns of the newcomer first; the newcomer gets
          // the whole state, itself included.
          this.flush(g);
          client.joined = true;
          client.ws.send(Buffer.concat([Buffer.from([CODE.STATE]), Buffer.from(g.game.fullState())]));
          // The scenario's room script runs for each client from here, its
          // steps in their order: a step's timer is set once the step before
          // has run, since timers of different lengths fire out of order
          // when the event loop runs late (on a loaded machine).
          const script = [...(this.roomOptions().script ?? [])].sort((a, b) => (a.after_ms ?? 0) - (b.after_ms ?? 0));
          const start = performance.now();
          const retirements = this.retirements;
          const next = (i) => {
            if (i >= script.length || this.retirements !== retirements) return;
            const wait = Math.max(0, start + (script[i].after_ms ?? 0) - performance.now());
            const t = setTimeout(() => {
              this.timers.delete(t);
              if (this.retirements !== retirements || !this.clients.has(client)) return;
              // A step marked "once" runs for the first client that gets
              // to it, once in the server's life: a scripted restart is not
              // played again for the session that rejoins after it.
              if (script[i].once) {
                if (this.server.stepsRun.has(script[i])) return next(i + 1);
                this.server.stepsRun.add(script[i]);
              }
              // Through the server, which takes its own actions (a restart,
              // the health answers, tokens, replies) and hands the room's
              // to the rooms: a script may do anything a test can.
              try {
                this.server.act({ ...script[i], session: sid });
              } catch (e) {
                process.stderr.write(`test server: script step ${i} (${script[i].do}): ${e.message}\n`);
              }
              next(i + 1);
            }, wait);
            this.timers.add(t);
          };
          next(0);
        }
        break;
      case CODE.PING:
        client.ws.send(Buffer.from([CODE.PING]));
        break;
      case CODE.DATA:
        if (event.type === 'move') g.game.move(sid, event.payload);
        break;
      default:
        break;
    }
  }

  // Runs one room action (one of ROOM_ACTIONS) on every client (or the one
  // whose session id is `session`). Returns false for an unknown action.
  act(a) {
    const targets = [...this.clients].filter((c) => a.session === undefined || c.seat.sessionId === a.session);
    const send = (bytes) => { for (const c of targets) c.ws.send(Buffer.from(bytes)); };
    switch (a.do) {
      case 'close':
        for (const c of targets) {
          if (a.code === undefined) c.ws.close(); else c.ws.close(a.code, a.reason ?? '');
        }
        return true;
      case 'drop':
        // The TCP connection ends without a closing handshake: the end of
        // the stream (FIN) first, then the socket goes. Destroying it at once
        // while the client's last bytes are still unread makes the kernel
        // send a reset instead of the end, and the client would see either
        // ending by chance. With "reset": true it is a reset, on purpose.
        for (const c of targets) {
          const socket = c.ws._socket;
          if (a.reset) socket.resetAndDestroy();
          else socket.end(() => socket.destroy());
        }
        return true;
      case 'bad_frame':
        // By default a frame with a reserved opcode (3); "hex" sends any bytes.
        for (const c of targets) c.ws._socket.write(Buffer.from(a.hex ?? '8300', 'hex'));
        return true;
      case 'send':
        send(roomData(a.type, a.payload));
        return true;
      case 'split': {
        // One binary WebSocket frame written straight to the stream in
        // `pieces` parts, `gap_ms` apart.
        const payload = Buffer.from(a.hex ?? '', 'hex');
        let head;
        if (payload.length < 126) head = Buffer.from([0x82, payload.length]);
        else if (payload.length < 65536) head = Buffer.from([0x82, 126, payload.length >> 8, payload.length & 255]);
        else {
          head = Buffer.alloc(10);
          head[0] = 0x82;
          head[1] = 127;
          head.writeBigUInt64BE(BigInt(payload.length), 2);
        }
        const frame = Buffer.concat([head, payload]);
        const pieces = Math.max(1, Math.min(a.pieces ?? frame.length, frame.length));
        const size = Math.ceil(frame.length / pieces);
        for (const c of targets) {
          for (let i = 0, at = 0; at < frame.length; i++, at += size) {
            const part = frame.subarray(at, at + size);
            const t = setTimeout(() => { if (!c.ws._socket.destroyed) c.ws._socket.write(part); }, i * (a.gap_ms ?? 0));
            this.timers.add(t);
          }
        }
        return true;
      }
      case 'send_bytes': {
        const out = new Bytes().u8(CODE.BYTES);
        if (typeof a.type === 'number') writeNumber(out, a.type); else writeString(out, a.type);
        out.raw(Buffer.from(a.hex ?? '', 'hex'));
        send(out.bytes());
        return true;
      }
      case 'flood': {
        // Room-data frames of `type` whose payload is one array (32-bit
        // count) of the `item` bytes repeated to `bytes` in all, sent as
        // fast as the client reads them (a few frames queued at most) for
        // `ms`, or `frames` of them.
        const item = Buffer.from(a.item ?? '80', 'hex');
        const head = new Bytes().u8(CODE.DATA);
        writeString(head, a.type ?? 'm');
        const prefix = Buffer.from(head.bytes());
        const count = Math.max(0, Math.floor(((a.bytes ?? 1048576) - prefix.length - 5) / Math.max(1, item.length)));
        const frame = Buffer.alloc(prefix.length + 5 + count * item.length);
        prefix.copy(frame, 0);
        frame[prefix.length] = 0xdd;
        frame.writeUInt32BE(count, prefix.length + 1);
        for (let at = prefix.length + 5; at < frame.length; at += item.length) item.copy(frame, at);
        const until = Date.now() + (a.ms ?? 3000);
        const most = a.frames ?? Infinity;
        for (const c of targets) {
          let sent = 0;
          const pump = () => {
            if (c.ws.readyState !== c.ws.OPEN || Date.now() > until || sent >= most) return;
            while (c.ws.bufferedAmount < 4 * frame.length && sent < most) {
              c.ws.send(frame);
              sent += 1;
            }
            const t = setTimeout(() => {
              this.timers.delete(t);
              pump();
            }, 1);
            this.timers.add(t);
          };
          pump();
        }
        return true;
      }
      case 'error': {
        const out = new Bytes().u8(CODE.ERROR);
        writeNumber(out, a.code ?? 0);
        if (a.message !== undefined) writeString(out, a.message);
        send(out.bytes());
        return true;
      }
      case 'raw':
        send(Buffer.from(a.hex ?? '', 'hex'));
        return true;
      case 'pause':
        // Reads nothing from the client's socket for `ms` (for good without).
        for (const c of targets) {
          const socket = c.ws._socket;
          socket.pause();
          if (a.ms !== undefined) {
            const t = setTimeout(() => { if (!socket.destroyed) socket.resume(); }, a.ms);
            this.timers.add(t);
          }
        }
        return true;
      case 'flood_pings':
        for (const c of targets) this.floodPings(c, a);
        return true;
      case 'trickle':
        for (const c of targets) this.trickle(c, a);
        return true;
      case 'text':
        for (const c of targets) c.ws.send(String(a.text ?? ''));
        return true;
      case 'ping':
        for (const c of targets) c.ws.ping();
        return true;
      case 'set':
        for (const g of this.games.values()) { g.game.set(a.change ?? {}); this.flush(g); }
        return true;
      case 'full':
        for (const c of targets) {
          if (c.joined) c.ws.send(Buffer.concat([Buffer.from([CODE.STATE]), Buffer.from(c.game.game.fullState())]));
        }
        return true;
      default:
        return false;
    }
  }

  // Stops reading the client's socket for good and sends it WebSocket pings
  // as fast as our own send buffer takes them: the client's pongs fill its
  // send path. Once nothing of ours has gone to the client for `stalled_ms`
  // (it no longer reads either, held in a write) "flood_stalled" is
  // recorded.
  floodPings(c, a) {
    const payload = Buffer.alloc(Math.max(0, Math.min(125, a.size ?? 125)), 0x6b);
    const most = a.buffer ?? 1 << 20;
    const socket = c.ws._socket;
    socket.pause();
    let sent = -1;
    let sentSince = Date.now();
    let told = false;
    clearInterval(c.flooder);
    c.flooder = setInterval(() => {
      if (c.ws.readyState !== 1) return clearInterval(c.flooder);
      if (!socket.isPaused()) socket.pause();
      while (c.ws.bufferedAmount < most) c.ws.ping(payload);
      if (socket.bytesWritten !== sent) {
        sent = socket.bytesWritten;
        sentSince = Date.now();
      } else if (!told && Date.now() - sentSince >= (a.stalled_ms ?? 200)) {
        told = true;
        this.server.record({ kind: 'flood_stalled', session: c.seat.sessionId });
      }
    }, 5);
  }

  // One binary WebSocket frame of `size` payload bytes (byte i is i % 251)
  // written to the stream in pieces of `piece` bytes, each one handed to the
  // system on its own once the one before has gone (with Nagle's algorithm
  // off, a packet each). "trickled" is recorded with the time it took.
  trickle(c, a) {
    const size = a.size ?? 1 << 20;
    let head;
    if (size < 126) head = Buffer.from([0x82, size]);
    else if (size < 65536) head = Buffer.from([0x82, 126, size >> 8, size & 255]);
    else {
      head = Buffer.alloc(10);
      head[0] = 0x82;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(size), 2);
    }
    const payload = Buffer.alloc(size);
    for (let i = 0; i < size; i++) payload[i] = i % 251;
    const frame = Buffer.concat([head, payload]);
    const piece = Math.max(1, a.piece ?? 1);
    const socket = c.ws._socket;
    socket.setNoDelay(true);
    const started = Date.now();
    let at = 0;
    c.trickling = true;
    const more = () => {
      if (!c.trickling || socket.destroyed) return;
      // A slice at a time, so that the server stays responsive meanwhile.
      for (let n = 0; n < 4096 && at < frame.length && socket.writableLength === 0; n++) {
        socket.write(frame.subarray(at, at + piece));
        at += piece;
      }
      if (at < frame.length) return setImmediate(more);
      c.trickling = false;
      this.server.record({ kind: 'trickled', session: c.seat.sessionId, size, piece, ms: Date.now() - started });
    };
    more();
  }

  close() {
    this.retire();
    for (const c of this.clients) c.ws.terminate();
  }

  // Stops every timer (games, scripts, pings) and forgets the seats; the
  // clients' sockets finish closing on their own.
  retire() {
    this.retirements++;
    for (const g of this.games.values()) if (g.timer) clearInterval(g.timer);
    for (const t of this.timers) clearTimeout(t);
    for (const c of this.clients) {
      clearInterval(c.pinger);
      clearInterval(c.flooder);
      c.trickling = false;
    }
    this.seats.clear();
  }
}
