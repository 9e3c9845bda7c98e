// The V8 baseline of scatter_bench: the same chunks placed by the reference
// JavaScript of the oracle tests, timed after warm-up.
//   node bench/scatter/v8_scatter.js
'use strict';
const path = require('path');
const { scatterChunk } = require(path.join(__dirname, '..', '..', 'tests', 'sim', 'world', 'oracle', 'scatter_ref.js'));

const SEED = 0xC0012345;
const cases = [
  ['forest_level2', 2, 44, 76], ['desert_level2', 2, 24, 72], ['sea_level2', 2, 4, 4],
  ['groves_level2', 2, 64, 24], ['forest_level4', 4, 44, 76], ['coast_level4', 4, 60, 30],
  ['forest_level7', 7, 44, 76], ['desert_level7', 7, 24, 72], ['sea_level7', 7, 4, 4],
  ['oasis_level7', 7, 56, 80],
];
for (const [name, level, cx, cz] of cases) {
  for (let i = 0; i < 50; i++) scatterChunk(SEED, level, cx, cz);  // warm-up
  let n = 0;
  const t0 = process.hrtime.bigint();
  let t1 = t0;
  while (t1 - t0 < 1000000000n) {
    scatterChunk(SEED, level, cx, cz);
    n++;
    t1 = process.hrtime.bigint();
  }
  console.log(`${name.padEnd(16)} ${(Number(t1 - t0) / n / 1000).toFixed(0).padStart(6)} us per chunk (${n} runs)`);
}
