// Reads release names ("v" and a SemVer version), one a line, and prints for each ordered pair
// "a b n" with n = semver.compare(a, b) (-1, 0 or 1).
const semver = require("semver");
const names = require("fs").readFileSync(0, "utf8").split("\n").filter((n) => n.length > 0);
const out = [];
for (const a of names)
  for (const b of names) out.push(`${a} ${b} ${semver.compare(a.slice(1), b.slice(1))}`);
process.stdout.write(out.join("\n") + "\n");
