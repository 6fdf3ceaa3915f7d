// Talks to an RCON server with rcon-client. Usage:
//   node rcon_peer.js HOST PORT PASSWORD session CMD...   one JSON array of the replies
//   node rcon_peer.js HOST PORT PASSWORD refused           {"refused": true} when login fails
//   node rcon_peer.js HOST PORT PASSWORD pieces CMD N      the first N packets of one reply,
//                                                          read with rcon-client's decoder
//   node rcon_peer.js HOST PORT PASSWORD bench CMD N       N commands; prints the seconds
const net = require('net');
const { Rcon } = require('rcon-client');
const { encodePacket, decodePacket } = require('rcon-client/lib/packet');
const { createSplitter } = require('rcon-client/lib/splitter');

async function main() {
  const [host, port, password, mode, ...rest] = process.argv.slice(2);
  const config = { host, port: Number(port), password, timeout: 10000 };
  if (mode === 'refused') {
    try {
      const rcon = await Rcon.connect(config);
      await rcon.end();
      console.log(JSON.stringify({ refused: false }));
    } catch (error) {
      console.log(JSON.stringify({ refused: true, message: String(error.message) }));
    }
    return;
  }
  if (mode === 'pieces') {
    const [command, count] = rest;
    const socket = net.connect({ host, port: Number(port) });
    const packets = [];
    await new Promise((resolve, reject) => {
      socket.on('error', reject);
      socket.pipe(createSplitter()).on('data', (data) => {
        const packet = decodePacket(data);
        packets.push({ id: packet.id, type: packet.type, payload: packet.payload.toString('utf-8') });
        if (packets.length === 1) {
          socket.write(encodePacket({ id: 9, type: 2, payload: Buffer.from(command) }));
        } else if (packets.length === Number(count) + 1) {
          socket.end();
          resolve();
        }
      });
      socket.write(encodePacket({ id: 1, type: 3, payload: Buffer.from(password) }));
    });
    console.log(JSON.stringify(packets.slice(1)));
    return;
  }
  const rcon = await Rcon.connect(config);
  if (mode === 'bench') {
    const [command, count] = rest;
    const started = process.hrtime.bigint();
    for (let i = 0; i < Number(count); i++) await rcon.send(command);
    console.log(Number(process.hrtime.bigint() - started) / 1e9);
  } else {
    const replies = [];
    for (const command of rest) replies.push(await rcon.send(command));
    console.log(JSON.stringify(replies));
  }
  await rcon.end();
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
