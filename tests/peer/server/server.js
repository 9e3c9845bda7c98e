// The local test room server: the HTTP endpoints of the game server (sign-in,
// worlds, matchmaking, health) and the WebSocket room, written for the
// client's tests. It records every byte the client sends and plays the
// faults that a scenario scripts. See README.md.
//
//   node tests/peer/server/server.js [--port P] [--host H] [--tls] [--cert good|wrongname|untrusted]
//        [--certs DIR] [--scenario NAME|FILE|JSON] [--record FILE] [--control]
//
// Prints one line when it listens: "listening PORT CA" (CA: the authority
// to trust for --tls, else "-"). With --control (for the tests' helper) it
// reads actions as JSON lines on standard input, answers each with a line
// "done N" (or "error N TEXT"), and stops when standard input closes.
// A wrong command line or scenario ends it with status 2, certificates that
// cannot be made or a port it cannot listen on with status 1, a message on
// standard error either way.
import net from 'node:net';
import tls from 'node:tls';
import { appendFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { ensureCerts } from './certs.js';
import { ROOM_ACTIONS, Rooms } from './room.js';
import { scenarios } from './scenarios.js';

const MAX_HEAD = 64 * 1024;
const MAX_BODY = 1024 * 1024;
const USAGE = 'usage: node tests/peer/server/server.js [--port P] [--host H] [--tls] ' +
  '[--cert good|wrongname|untrusted]\n       [--certs DIR] [--scenario NAME|FILE|JSON] [--record FILE] [--control]';
const CERTS = ['good', 'wrongname', 'untrusted'];

// The actions the server runs itself; the rooms run ROOM_ACTIONS.
const SERVER_ACTIONS = new Set(['health', 'reject_tokens', 'rotate_tokens', 'replies', 'clear_record', 'restart',
  'reset']);

// A mistake on the command line or in a scenario: told in a line, without
// a stack trace, and the server does not start (a `reset` to such a
// scenario is refused).
class UsageError extends Error {}
class ScenarioError extends Error {}

const REASONS = { 200: 'OK', 204: 'No Content', 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden',
  404: 'Not Found', 500: 'Internal Server Error', 503: 'Service Unavailable' };

function parseArgs(argv) {
  const opts = { port: 2567, host: '127.0.0.1', tls: false, cert: 'good', certs: null, scenario: 'default',
    record: null, control: false, help: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new UsageError(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--help' || a === '-h') opts.help = true;
    else if (a === '--port') {
      const v = next();
      opts.port = /^[0-9]+$/.test(v) ? Number(v) : NaN;
      if (!(opts.port <= 65535)) throw new UsageError(`--port takes a number from 0 to 65535, not ${v}`);
    } else if (a === '--host') opts.host = next();
    else if (a === '--tls') opts.tls = true;
    else if (a === '--cert') {
      opts.cert = next();
      if (!CERTS.includes(opts.cert)) throw new UsageError(`--cert takes ${CERTS.join(', ')}, not ${opts.cert}`);
    } else if (a === '--certs') opts.certs = next();
    else if (a === '--scenario') opts.scenario = next();
    else if (a === '--record') opts.record = next();
    else if (a === '--control') opts.control = true;
    else if (a.startsWith('-')) throw new UsageError(`unknown option ${a}`);
    else throw new UsageError(`unexpected argument ${a}`);
  }
  return opts;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Refuses what could only fail later, in a timer, while a test waits: a
// scenario that is not an object, a room or script of the wrong shape, or
// a step that no one runs.
function checkScenario(s) {
  if (!isObject(s)) throw new ScenarioError('a scenario is a JSON object');
  if (s.room === undefined) return;
  if (!isObject(s.room)) throw new ScenarioError('the scenario\'s "room" is a JSON object');
  const script = s.room.script ?? [];
  if (!Array.isArray(script)) throw new ScenarioError('the room\'s "script" is a list of actions');
  script.forEach((step, i) => {
    const where = `step ${i} of the room's script`;
    if (!isObject(step)) throw new ScenarioError(`${where} is not an action object`);
    if (!SERVER_ACTIONS.has(step.do) && !ROOM_ACTIONS.has(step.do)) {
      throw new ScenarioError(`${where}: unknown action ${JSON.stringify(step.do)}`);
    }
    if (step.do === 'reset' && step.scenario !== undefined) checkScenario(step.scenario);
  });
}

// A scenario by name, inline JSON or file.
function loadScenario(s) {
  let scenario;
  const parse = (text, what) => {
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new ScenarioError(`${what} is not JSON: ${e.message}`);
    }
  };
  if (/^\s*[{[]/.test(s)) {
    scenario = parse(s, 'the scenario');
  } else if (Object.hasOwn(scenarios, s)) {
    scenario = structuredClone(scenarios[s]);
  } else {
    let text;
    try {
      text = readFileSync(s, 'utf8');
    } catch (e) {
      if (e.code !== 'ENOENT') throw new ScenarioError(`cannot read the scenario file ${s}: ${e.message}`);
      throw new ScenarioError(`no scenario named ${s} and no such file (named ones: ${Object.keys(scenarios).join(', ')})`);
    }
    scenario = parse(text, `the scenario file ${s}`);
  }
  checkScenario(scenario);
  return scenario;
}

export class Server {
  constructor(scenario, recordFile) {
    this.recordFile = recordFile;
    this.nextConn = 1;
    this.load(scenario);
  }

  // Takes a scenario: users, tokens, worlds, health, replies and a fresh
  // room; the record starts empty. One that does not check out changes
  // nothing.
  load(scenario) {
    checkScenario(scenario);
    this.scenario = scenario;
    this.events = [];
    this.boot = scenario.boot ?? Date.now();
    this.users = scenario.users ?? [{ username: 'ana', password: 'secret', name: 'Ana' }];
    this.users.forEach((u, i) => {
      u.id ??= `u${i + 1}`;
      u.token ??= `tok-${u.username}`;
      u.name ??= u.username;
    });
    this.extraTokens = scenario.tokens ?? {};
    this.worlds = (scenario.worlds ?? [{ id: 7, code: 'OAKS' }]).map((w) => ({ ...w }));
    this.nextWorld = scenario.next_world_id ?? 100;
    this.health = scenario.health ?? [{ ok: true }];
    this.replyCount = new Map();
    this.stepsRun = new WeakSet(); // the script steps marked "once" that have run
    this.generation = 1;
    this.down = false;
    clearTimeout(this.upTimer);
    this.rooms?.close();
    this.rooms = new Rooms(this);
  }

  // The process id of the running server: a restart makes a new one, so
  // that seats taken before it lead nowhere.
  get processId() {
    return `p${this.generation}`;
  }

  // A restart that really goes down: every room closes with the code, the
  // rooms and their seats go with the old process, nothing is served for
  // `down_ms` (health 503, other requests 503; with `refuse`, connections
  // are refused), then a new process with a new id and a boot value larger
  // than before answers.
  restart(a) {
    this.rooms.act({ do: 'close', code: a.code ?? 1012, reason: a.reason ?? 'server restart' });
    this.rooms.retire();
    this.rooms = new Rooms(this);
    this.generation++;
    this.down = true;
    this.boot = Math.max(Date.now(), this.boot + 1);
    this.health = [{ ok: true }];
    if (a.refuse) this.listener?.close();
    this.record({ kind: 'restart', generation: this.generation, boot: this.boot });
    clearTimeout(this.upTimer);
    this.upTimer = setTimeout(() => {
      this.down = false;
      if (a.refuse) this.listener?.listen(this.listenOn);
    }, a.down_ms ?? 1000);
  }

  record(event) {
    const e = { t: Date.now(), ...event };
    this.events.push(e);
    if (this.recordFile) appendFileSync(this.recordFile, `${JSON.stringify(e)}\n`);
  }

  userOfToken(token) {
    if (this.scenario.reject_tokens || !token) return null;
    const u = this.users.find((x) => x.token === token);
    if (u) return u;
    const name = this.extraTokens[token];
    return name === undefined ? null : this.users.find((x) => x.username === name) ?? null;
  }

  // One action from standard input, the test endpoint or a room's script:
  // the server's own here, the room's handed to the rooms.
  act(a) {
    switch (a.do) {
      case 'health':
        this.health = Array.isArray(a.answers) ? a.answers : [{ ok: a.ok ?? true, boot: a.boot }];
        return;
      case 'reject_tokens':
        this.scenario.reject_tokens = a.value ?? true;
        return;
      case 'rotate_tokens':
        // Every token handed out so far expires: the old ones are refused,
        // and a sign-in hands out the new one.
        this.rotations = (this.rotations ?? 0) + 1;
        for (const u of this.users) u.token = `tok-${u.username}-${this.rotations}`;
        this.extraTokens = {};
        return;
      case 'replies':
        this.scenario.replies = { ...(this.scenario.replies ?? {}), ...a.replies };
        return;
      case 'clear_record':
        this.events = [];
        return;
      case 'restart':
        this.restart(a);
        return;
      case 'reset':
        // Another scenario on the same server, for tests that run many.
        this.load(a.scenario ?? {});
        if (this.recordFile) writeFileSync(this.recordFile, '');
        return;
      default:
        if (!this.rooms.act(a)) throw new Error(`unknown action ${a.do}`);
    }
  }

  onConnection(socket) {
    const conn = this.nextConn++;
    let buf = Buffer.alloc(0);
    socket.on('error', () => {});
    const onData = (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) {
        if (buf.length > MAX_HEAD) socket.destroy();
        return;
      }
      const head = buf.subarray(0, end).toString('latin1');
      const lines = head.split('\r\n');
      const [method = '', target = '', version = ''] = lines[0].split(' ');
      const headers = {};
      for (const line of lines.slice(1)) {
        const colon = line.indexOf(':');
        if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const length = Number(headers['content-length'] ?? 0);
      if (!Number.isInteger(length) || length < 0 || length > MAX_BODY) {
        socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
        socket.off('data', onData);
        return;
      }
      if (buf.length < end + 4 + length) return;
      socket.pause();
      socket.off('data', onData);
      const req = { conn, method, target, version, headers, head, body: buf.subarray(end + 4, end + 4 + length),
        raw: buf.subarray(0, end + 4 + length), socket };
      const rest = buf.subarray(end + 4 + length);
      try {
        this.dispatch(req, socket, rest);
      } catch (e) {
        process.stderr.write(`test server: ${e.stack}\n`);
        socket.destroy();
      }
    };
    socket.on('data', onData);
  }

  dispatch(req, socket, rest) {
    const prefix = this.scenario.prefix ?? '';
    if (req.target.startsWith('/__zelk/')) return this.testEndpoint(req, socket);
    this.record({ kind: 'http', conn: req.conn, method: req.method, target: req.target, head: req.head,
      body: req.body.toString('utf8'), hex: req.raw.toString('hex') });
    if (!req.target.startsWith(prefix)) return this.reply(socket, { status: 404, json: { error: 'not found' } });
    const target = req.target.slice(prefix.length);
    if (this.down) {
      const health = target.split('?')[0] === '/api/health';
      return this.reply(socket, { status: 503, json: health ? { ok: false } : { error: 'restarting' } });
    }
    if ((req.headers.upgrade ?? '').toLowerCase() === 'websocket') {
      return this.rooms.upgrade({ method: req.method, url: target, headers: req.headers, socket }, socket, rest,
        target);
    }
    const path = target.split('?')[0];
    const scripted = this.scripted(`${req.method} ${path}`);
    if (scripted && scripted.builtin) {
      // The built-in answer, with the scripted status and reply options.
      const { builtin, ...rest } = scripted;
      return this.reply(socket, { ...this.handle(req, path), ...rest });
    }
    if (scripted) return this.reply(socket, scripted);
    this.reply(socket, this.handle(req, path));
  }

  // The scripted reply for "METHOD /path", if any: one reply, or a list
  // taken in order whose last one repeats.
  scripted(key) {
    const r = this.scenario.replies?.[key];
    if (r === undefined) return null;
    if (!Array.isArray(r)) return r;
    const n = this.replyCount.get(key) ?? 0;
    this.replyCount.set(key, n + 1);
    return r[Math.min(n, r.length - 1)];
  }

  handle(req, path) {
    let body = null;
    try {
      body = req.body.length ? JSON.parse(req.body.toString('utf8')) : null;
    } catch {
      return { status: 400, json: { error: 'bad JSON' } };
    }
    const auth = req.headers.authorization ?? '';
    const bearer = auth.startsWith('Bearer ') ? auth.slice(7) : null;
    const signedIn = this.userOfToken(bearer);
    const notSignedIn = { status: 401, json: { error: 'not signed in' } };

    if (req.method === 'GET' && path === '/api/health') {
      const h = this.health.length > 1 ? this.health.shift() : this.health[0] ?? { ok: true };
      const json = { ok: h.ok ?? true };
      if (h.boot !== null) json.boot = h.boot ?? this.boot;
      return { status: h.status ?? (json.ok ? 200 : 503), json };
    }
    if (req.method === 'GET' && path === '/api/me') {
      return signedIn ? { status: 200, json: { id: signedIn.id, name: signedIn.name } } : notSignedIn;
    }
    if (req.method === 'POST' && path === '/api/auth') {
      const u = this.users.find((x) => x.username === body?.username && x.password === body?.password);
      if (!u) return { status: 401, json: { error: 'wrong user name or password' } };
      return { status: 200, json: { token: u.token, name: u.name } };
    }
    if (req.method === 'POST' && path === '/api/worlds') {
      if (!signedIn) return notSignedIn;
      const w = { id: this.nextWorld++, code: `W${this.nextWorld}`, owner: signedIn.id, description: body };
      this.worlds.push(w);
      return { status: 200, json: { id: w.id, worlds: this.worlds.map((x) => ({ id: x.id, code: x.code })) } };
    }
    if (req.method === 'POST' && path === '/api/worlds/join') {
      if (!signedIn) return notSignedIn;
      const w = this.worlds.find((x) => x.code === body?.code);
      return w ? { status: 200, json: { id: w.id } } : { status: 404, json: { error: 'no world with that code' } };
    }
    if (req.method === 'POST' && path.startsWith('/matchmake/joinOrCreate/')) {
      const user = this.userOfToken(typeof body?.token === 'string' ? body.token : null);
      if (!user) return { status: 401, json: { error: 'bad token' } };
      // A world id that names no world is refused (a fraction is no id).
      if (Number.isInteger(body?.world) && !this.worlds.some((w) => w.id === body.world)) {
        return { status: 404, json: { error: 'no such world' } };
      }
      const roomName = decodeURIComponent(path.slice('/matchmake/joinOrCreate/'.length));
      const seat = this.rooms.reserve(roomName, user);
      return { status: 200, json: { roomId: seat.roomId, processId: seat.processId, sessionId: seat.sessionId,
        name: roomName } };
    }
    return { status: 404, json: { error: 'not found' } };
  }

  // GET /__zelk/record: everything recorded so far. POST /__zelk/act: one
  // action. Neither is recorded.
  testEndpoint(req, socket) {
    try {
      if (req.method === 'GET' && req.target === '/__zelk/record') {
        return this.reply(socket, { status: 200, json: { events: this.events } });
      }
      if (req.method === 'POST' && req.target === '/__zelk/act') {
        this.act(JSON.parse(req.body.toString('utf8')));
        return this.reply(socket, { status: 200, json: { ok: true } });
      }
    } catch (e) {
      return this.reply(socket, { status: 400, json: { error: String(e.message) } });
    }
    return this.reply(socket, { status: 404, json: { error: 'not found' } });
  }

  // Writes a reply as its shape says (README.md, "Replies").
  reply(socket, shape) {
    if (shape.drop) return socket.destroy();
    if (shape.hold) return undefined;
    let bytes;
    if (shape.raw !== undefined) {
      bytes = Buffer.from(shape.raw, 'latin1');
    } else {
      let body = shape.body !== undefined ? Buffer.from(shape.body, 'utf8')
        : shape.json !== undefined ? Buffer.from(JSON.stringify(shape.json), 'utf8') : Buffer.alloc(0);
      if (shape.pad) body = Buffer.concat([body, Buffer.alloc(shape.pad, 0x20)]);
      const status = shape.status ?? 200;
      let head = `HTTP/1.1 ${status} ${REASONS[status] ?? 'Status'}\r\nContent-Type: application/json\r\n` +
        'Connection: close\r\n';
      for (const [k, v] of Object.entries(shape.headers ?? {})) head += `${k}: ${v}\r\n`;
      if (shape.chunked) {
        head += 'Transfer-Encoding: chunked\r\n\r\n';
        const sizes = Array.isArray(shape.chunked) ? shape.chunked : [Math.ceil(body.length / 2)];
        const parts = [];
        let at = 0;
        for (let i = 0; at < body.length; i++) {
          const n = Math.min(sizes[Math.min(i, sizes.length - 1)] || body.length, body.length - at);
          const size = shape.chunk_upper ? n.toString(16).toUpperCase() : n.toString(16);
          parts.push(Buffer.from(`${size}${i === 1 && shape.chunk_ext ? shape.chunk_ext : ''}\r\n`, 'latin1'),
            body.subarray(at, at + n), Buffer.from('\r\n'));
          at += n;
        }
        parts.push(Buffer.from(`0\r\n${shape.trailer ? `${shape.trailer}\r\n` : ''}\r\n`, 'latin1'));
        body = Buffer.concat(parts);
      } else if (status !== 204 || body.length > 0) {
        head += `Content-Length: ${body.length}\r\n\r\n`;
      } else {
        head += '\r\n';
      }
      bytes = Buffer.concat([Buffer.from(head, 'latin1'), body]);
    }
    const send = () => {
      if (shape.trickle_ms) {
        let at = 0;
        const timer = setInterval(() => {
          if (socket.destroyed || at >= bytes.length) {
            clearInterval(timer);
            if (!socket.destroyed && shape.close_after !== false) socket.end();
            return;
          }
          socket.write(bytes.subarray(at, at + 1));
          at++;
        }, shape.trickle_ms);
        socket.on('close', () => clearInterval(timer));
      } else if (shape.close_after === false) {
        socket.write(bytes);
      } else {
        socket.end(bytes);
      }
    };
    if (shape.delay_ms) {
      const t = setTimeout(send, shape.delay_ms);
      socket.on('close', () => clearTimeout(t));
    } else {
      send();
    }
    return undefined;
  }
}

// Ends the server before it starts, with the reason in a line.
function refuse(message, status) {
  process.stderr.write(`test server: ${message}\n`);
  process.exit(status);
}

function main() {
  let opts;
  let scenario;
  try {
    opts = parseArgs(process.argv.slice(2));
    if (opts.help) {
      process.stdout.write(`${USAGE}\nThe local test room server; see tests/peer/server/README.md.\n`);
      process.exit(0);
    }
    scenario = loadScenario(opts.scenario);
  } catch (e) {
    if (e instanceof UsageError) refuse(`${e.message}\n${USAGE}`, 2);
    if (e instanceof ScenarioError) refuse(e.message, 2);
    throw e;
  }
  const server = new Server(scenario, opts.record);
  let ca = '-';
  let listener;
  const onConnection = (socket) => server.onConnection(socket);
  if (opts.tls) {
    let files;
    try {
      files = ensureCerts(opts.certs ?? mkdtempSync(join(tmpdir(), 'zelk-certs-')), opts.cert);
    } catch (e) {
      refuse(e.message, 1);
    }
    ca = files.ca;
    listener = tls.createServer({ cert: readFileSync(files.cert), key: readFileSync(files.key) }, onConnection);
    listener.on('tlsClientError', () => {});
  } else {
    listener = net.createServer(onConnection);
  }
  listener.on('error', (e) => {
    process.stderr.write(`test server: ${e.message}\n`);
    process.exit(1);
  });
  listener.listen({ port: opts.port, host: opts.host }, () => {
    // A restart that refuses connections listens again on the same port.
    server.listener = listener;
    server.listenOn = { port: listener.address().port, host: opts.host };
    process.stdout.write(`listening ${listener.address().port} ${ca}\n`);
  });

  const stop = () => {
    server.rooms.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (!opts.control) return;
  const input = createInterface({ input: process.stdin });
  let n = 0;
  input.on('line', (line) => {
    if (line.trim() === '') return;
    n++;
    try {
      server.act(JSON.parse(line));
      process.stdout.write(`done ${n}\n`);
    } catch (e) {
      process.stdout.write(`error ${n} ${String(e.message).replace(/\n/g, ' ')}\n`);
    }
  });
  // The test that started us went away.
  input.on('close', stop);
}

main();
