// Prints N lines "public-key-hex message-hex signature-hex" (message "-"
// when empty) for fresh Ed25519 keys and random messages.
const crypto = require("crypto");
const n = Number(process.argv[2] || 10);
const lines = [];
for (let i = 0; i < n; i++) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const key = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("hex");
  const msg = crypto.randomBytes(i % 7 === 0 ? 0 : 1 + (i * 37) % 300);
  const sig = crypto.sign(null, msg, privateKey).toString("hex");
  lines.push(`${key} ${msg.length ? msg.toString("hex") : "-"} ${sig}`);
}
process.stdout.write(lines.join("\n") + "\n");
