// Asks a server for its status with minecraft-server-util, `count` times one after another.
// Usage: node status_peer.js HOST PORT [COUNT]. Prints the first answer as JSON, then the
// seconds all of them took.
const util = require('minecraft-server-util');

async function main() {
  const [host, port, count = '1'] = process.argv.slice(2);
  let first = null;
  const started = process.hrtime.bigint();
  for (let i = 0; i < Number(count); i++) {
    const answer = await util.status(host, Number(port), { timeout: 5000, enableSRV: false });
    if (first === null) first = answer;
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(JSON.stringify({ version: first.version, players: first.players, motd: first.motd.clean }));
  console.log(seconds);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
