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

  // The room closes with 4001 (a restart announced) a second after joining,
  // and the health answer shows a new boot value once it is back.
  restart: {
    room: { script: [{ after_ms: 1000, do: 'close', code: 4001, reason: 'server restart' }] },
    health: [{ ok: false }, { ok: false }, { ok: true, boot: 2 }],
  },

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
