// The "move" room frame as an established MessagePack package packs it, for
// the pilot's move-message check.
//
//   node move_frame.mjs FILE
//
// Each line of FILE describes one walker state: x y z yaw ground water
// swimDepth allowance as 16 hex digits of their float64 bits, then crouch
// glide climb as 0 or 1. For each line this prints the frame's bytes in
// hex: the room-data code 13, the type "move" as a state-encoding text, and
// the payload {x, y, z, yaw, crouch[, glide][, climb]} with y held within
// the sendable band and values that are not finite as null.
import { readFileSync } from 'node:fs';
import { encode } from '@msgpack/msgpack';

const bits = new DataView(new ArrayBuffer(8));
function num(hex) {
  bits.setUint32(0, parseInt(hex.slice(0, 8), 16));
  bits.setUint32(4, parseInt(hex.slice(8), 16));
  return bits.getFloat64(0);
}

function sendableY(y, ground, water, swimDepth, allowance) {
  const lo = Math.min(ground, water + swimDepth) - 2 + 0.05;
  const hi = Math.max(ground, water) + allowance - 0.05;
  return y > hi ? hi : Math.max(lo, y);
}

const finite = (v) => (Number.isFinite(v) ? v : null);

const out = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((line) => {
  const f = line.split(' ');
  const [x, y, z, yaw, ground, water, swimDepth, allowance] = f.slice(0, 8).map(num);
  const [crouch, glide, climb] = f.slice(8).map((s) => s === '1');
  const payload = { x: finite(x), y: finite(sendableY(y, ground, water, swimDepth, allowance)), z: finite(z), yaw: finite(yaw), crouch };
  if (glide) payload.glide = true;
  if (climb) payload.climb = true;
  const type = Buffer.from('move');
  return Buffer.concat([Buffer.from([13, 0xa0 | type.length]), type, encode(payload)]).toString('hex');
});
process.stdout.write(out.join('\n') + '\n');
