// Reference for the effect random stream, in BigInt arithmetic: reads lines
// "STATE COUNT" (STATE in hex) on standard input and prints, for each of
// COUNT draws from STATE, the new state in hex and the draw's 24-bit value.
const MASK = (1n << 64n) - 1n;
const out = [];
for (const line of require("fs").readFileSync(0, "utf8").split("\n")) {
  if (line.trim() === "") continue;
  const [hex, count] = line.trim().split(" ");
  let x = BigInt("0x" + hex);
  for (let i = 0; i < Number(count); i++) {
    if (x === 0n) x = 0x9E3779B97F4A7C15n;
    x ^= x >> 12n;
    x = (x ^ (x << 25n)) & MASK;
    x ^= x >> 27n;
    const top = ((x * 0x2545F4914F6CDD1Dn) & MASK) >> 40n;
    out.push(x.toString(16) + " " + top.toString());
  }
}
process.stdout.write(out.join("\n") + "\n");
