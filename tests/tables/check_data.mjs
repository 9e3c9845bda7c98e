// Checks the game data documents under tables/data/ against their fixed
// layout and byte lengths.
//
// Each document must be a JSON object that reads back to the same bytes when
// written with two-space indentation and one final line feed
// (JSON.stringify(JSON.parse(text), null, 2) + "\n"): that pins key order,
// shortest number forms, raw UTF-8 and the absence of repeated keys. The byte
// lengths are those the library is built against; a length that moves means
// a key, value or order changed.
//
// Usage: node tests/tables/check_data.mjs [repo-root]
// Prints one line per failure and exits 1 on any failure, 0 when all pass.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DOCUMENTS = [
  ['items', 3369],
  ['recipes', 2735],
  ['buildings', 6220],
  ['settlement', 2954],
  ['soldiers', 805],
  ['classes', 1627],
  ['growth', 156],
  ['survival', 1115],
  ['combat', 3321],
  ['openwar', 1352],
  ['battle', 1837],
  ['mounts', 491],
  ['wildlife', 1738],
  ['relics', 1080],
  ['callouts', 350],
  ['world', 4504],
  ['protocol', 2897],
  ['meta', 1802],
];
const TOTAL = 38353;

const root = process.argv[2]
  ? path.resolve(process.argv[2])
  : path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dir = path.join(root, 'tables', 'data');

const failures = [];
const fail = (msg) => failures.push(msg);

// First byte offset at which two buffers differ, for a pointed message.
function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return n;
}

function lineAndColumn(bytes, offset) {
  let line = 1, col = 1;
  for (let i = 0; i < offset && i < bytes.length; i++) {
    if (bytes[i] === 0x0a) { line++; col = 1; } else col++;
  }
  return `line ${line} column ${col}`;
}

let total = 0;
for (const [name, expected] of DOCUMENTS) {
  const file = path.join(dir, `${name}.json`);
  const rel = `tables/data/${name}.json`;
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (e) {
    fail(`${rel}: cannot read: ${e.code ?? e.message}`);
    continue;
  }
  total += bytes.length;
  if (bytes.length !== expected) {
    fail(`${rel}: ${bytes.length} bytes, expected ${expected}`);
  }
  let value;
  try {
    // TextDecoder with fatal set rejects malformed UTF-8 instead of
    // replacing it, so a bad byte is reported as such.
    value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch (e) {
    fail(`${rel}: not valid UTF-8 JSON: ${e.message}`);
    continue;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    fail(`${rel}: the document is not a JSON object`);
    continue;
  }
  const canonical = Buffer.from(JSON.stringify(value, null, 2) + '\n', 'utf8');
  if (!canonical.equals(bytes)) {
    const at = firstDifference(canonical, bytes);
    fail(`${rel}: not in the canonical layout; first difference at byte ${at} (${lineAndColumn(bytes, at)})`);
  }
}

if (total !== TOTAL) {
  fail(`tables/data: documents total ${total} bytes, expected ${TOTAL}`);
}

for (const f of failures) console.log(f);
process.exit(failures.length === 0 ? 0 : 1);
