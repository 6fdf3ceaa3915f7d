// Asks a query responder with minecraft-server-util. Usage:
//   node query_peer.js PEERS_FOLDER HOST PORT basic|full [COUNT]
// Prints the last answer as JSON, then the seconds COUNT requests took one after another.
const path = require('path');
const util = require(path.join(process.argv[2], 'node_modules/minecraft-server-util'));

async function main() {
  const [, , host, port, kind, count = '1'] = process.argv.slice(1);
  const ask = kind === 'full' ? util.queryFull : util.queryBasic;
  let answer = null;
  const started = process.hrtime.bigint();
  for (let i = 0; i < Number(count); i++)
    answer = await ask(host, Number(port), { timeout: 5000, enableSRV: false, sessionID: 0x01020304 + i });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (answer.motd) answer.motd = answer.motd.clean;
  console.log(JSON.stringify(answer));
  console.log(seconds);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
