// Reference reading of the game data documents by JavaScript's JSON.parse.
// Prints one JSON object: for each document its byte length, whether it
// equals JSON.stringify(JSON.parse(text), null, 2) + "\n", every number in
// document order as the hex bit pattern of its 64-bit float, and the parsed
// tree with every number replaced by that bit pattern ("#" + 16 hex digits).
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const names = process.argv.slice(3);
const buf = Buffer.alloc(8);
const hex = (n) => { buf.writeDoubleBE(n); return '#' + buf.toString('hex'); };

function tag(v, numbers) {
  if (typeof v === 'number') { const h = hex(v); numbers.push(h); return h; }
  if (Array.isArray(v)) return v.map((x) => tag(x, numbers));
  if (v !== null && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = tag(v[k], numbers);
    return out;
  }
  return v;
}

const result = {};
for (const name of names) {
  const bytes = fs.readFileSync(path.join(dir, name + '.json'));
  const text = bytes.toString('utf8');
  const parsed = JSON.parse(text);
  const numbers = [];
  const tree = tag(parsed, numbers);
  result[name] = {
    bytes: bytes.length,
    canonical: JSON.stringify(parsed, null, 2) + '\n' === text,
    numbers,
    tree,
  };
}
process.stdout.write(JSON.stringify(result));
