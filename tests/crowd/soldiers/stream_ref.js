// Reference for the battle soldiers' random streams in 32-bit JavaScript
// integer arithmetic: reads lines "SEED SERIAL COUNT" (SEED any decimal
// integer, taken modulo 2^32) and prints, per line, the first state and
// then COUNT draws, each the new state and its uniform value.
const out = [];
const fmix32 = (h) => {
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  h ^= h >>> 16;
  return h >>> 0;
};
for (const line of require("fs").readFileSync(0, "utf8").split("\n")) {
  if (line.trim() === "") continue;
  const [seedText, serialText, countText] = line.trim().split(" ");
  const seed = Number(BigInt.asUintN(32, BigInt(seedText)));
  const serial = Number(serialText);
  let s = (Math.imul(seed, 7919) + serial + 1) >>> 0;
  s = (Math.imul(s, 0x9e3779b9) + 0x7f4a7c15) >>> 0;
  s = (fmix32(s) | 1) >>> 0;
  const row = [String(s)];
  for (let i = 0; i < Number(countText); i++) {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    row.push(String(s), String((s >>> 8) / 16777216));
  }
  out.push(row.join(" "));
}
process.stdout.write(out.join("\n") + "\n");
