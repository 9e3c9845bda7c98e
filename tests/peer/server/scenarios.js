// Built-in scenarios, by name. A scenario is a JSON object; README.md
// describes every member. Tests usually pass their own inline.
export const scenarios = {
  // A healthy server with one user and a quiet room.
  default: {},

  // The main job's session (scripts/run.sh): the world of seed 0x80012345
  // at version 7, rivers and all, with the player on land beside the
  // settlement and a few more bots and animals about.
  showcase: {
    room: { seed: 2147558213, genVersion: 7, spawn: { x: 4096, y: 24, z: 4096, yaw: 0 }, bots: 4, animals: 6 },
  },

  // A kept token that the server no longer accepts.
  'rejected-token': { reject_tokens: true },

  // A second after joining the server restarts: the room closes with 4001,
  // the server is down for 1.5 s (health 503), then comes back as a new
  // process (old seats lead nowhere) with a larger boot value. It restarts
  // once: the session that rejoins stays.
  restart: {
    room: {
      script: [{ after_ms: 1000, do: 'restart', code: 4001, reason: 'server restart', down_ms: 1500, once: true }],
    },
  },

  // The room's connection is reset (RST, no end of stream) a second after
  // joining.
  reset: { room: { script: [{ after_ms: 1000, do: 'drop', reset: true }] } },

  // WebSocket pings from the server every 200 ms, and after joining one game
  // message of every kind the client reads: an error frame, a number as the
  // type, raw bytes, a batch, a teleport and the player's own facts.
  messages: {
    room: {
      ping_ms: 200,
      script: [
        { after_ms: 100, do: 'error', code: 4, message: 'not allowed' },
        { after_ms: 120, do: 'send', type: 7, payload: { n: 1 } },
        { after_ms: 140, do: 'send_bytes', type: 'blob', hex: '00ff10' },
        { after_ms: 160, do: 'send', type: 'batch', payload: ['chat', { text: 'hi' }, 'depleted', { keys: ['r1'] }] },
        { after_ms: 180, do: 'send', type: 'teleport', payload: { x: 4100, y: 30, z: 4090, yaw: 1 } },
        { after_ms: 200, do: 'send', type: 'self', payload: { cls: 'scout', stamina: 50 } },
      ],
    },
  },

  // Right after joining the room stops reading the client and floods it
  // with WebSocket pings: the client's pongs fill its send path.
  'ping-flood': { room: { script: [{ after_ms: 0, do: 'flood_pings' }] } },

  // The room's TCP connection drops without a close frame.
  drop: { room: { script: [{ after_ms: 1000, do: 'drop' }] } },

  // The room sends a WebSocket frame with a reserved opcode.
  'bad-frame': { room: { script: [{ after_ms: 500, do: 'bad_frame' }] } },

  // Slow, chunked and oversized answers to the sign-in.
  'slow-auth': { replies: { 'POST /api/auth': { delay_ms: 3000, status: 200, json: { token: 'tok-ana', name: 'Ana' } } } },
  'chunked-auth': {
    replies: { 'POST /api/auth': { status: 200, json: { token: 'tok-ana', name: 'Ana' }, chunked: [5, 7] } },
  },
  'huge-auth': { replies: { 'POST /api/auth': { status: 200, json: {}, pad: 17 * 1024 * 1024 } } },
};
