// Reference for settlement names: reads "seed n" lines (JavaScript number
// texts) on standard input and prints one name per line, computed with the
// JavaScript engine's own ToInt32, Math.imul and >>>.
const P = ["Ash", "Elder", "Stone", "Fern", "Raven", "Wolf", "Red", "Oak", "Thorn", "Hollow",
  "Still", "Mist", "Cold", "High", "Long", "Alder", "Birch", "Heron", "Flint", "Amber",
  "Bracken", "Deer", "Hazel", "Otter", "Rush", "Willow", "Crow", "Elk", "Moss", "Sedge"];
const S = ["ford", "mere", "holt", "stead", "dale", "barrow", "combe", "fell", "moor", "brook",
  "ridge", "field", "tor", "ley", "wold", "hythe", "den", "well", "hurst", "stow"];
function name(a, b) {
  let h = (Math.imul(a | 0, 0x9e3779b1) ^ Math.imul((b + 1) | 0, 0x85ebca77)) >>> 0;
  h = (h ^ (h >>> 15)) >>> 0;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  return P[h % 30] + S[(h >>> 8) % 20];
}
const lines = require("fs").readFileSync(0, "utf8").split("\n").filter((l) => l.length > 0);
process.stdout.write(lines.map((l) => {
  const [a, b] = l.split(" ").map(Number);
  return name(a, b);
}).join("\n") + "\n");
