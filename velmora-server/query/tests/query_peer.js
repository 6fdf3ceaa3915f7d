// A query client written with Node's own dgram and Buffer: a handshake for the challenge
// token, then a basic or a full stat, checked against the session id it sent.
// Usage: node query_peer.js HOST PORT basic|full [COUNT]
// Prints the last answer as JSON, then the seconds COUNT requests took one after another.
const dgram = require('dgram');

// One socket per query: the challenge token belongs to the address the handshake came from.
// `ask` sends a request and resolves with the next datagram that arrives.
function open(host) {
  const socket = dgram.createSocket(host.includes(':') ? 'udp6' : 'udp4');
  let waiting = null;
  socket.on('message', (reply) => {
    if (waiting) waiting.resolve(reply);
  });
  socket.on('error', (error) => {
    if (waiting) waiting.reject(error);
  });
  const ask = (request, port) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no reply within 5 seconds')), 5000);
      const settle = (f) => (value) => {
        clearTimeout(timer);
        waiting = null;
        f(value);
      };
      waiting = { resolve: settle(resolve), reject: settle(reject) };
      socket.send(request, port, host);
    });
  return { ask, close: () => socket.close() };
}

function request(type, session, ...rest) {
  return Buffer.concat([Buffer.from([0xfe, 0xfd, type]), session, ...rest]);
}

// The zero-ended texts of `buffer` from `offset` on, and where the reading stopped.
function texts(buffer, offset, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const end = buffer.indexOf(0, offset);
    if (end < 0) throw new Error('a text without its ending zero');
    out.push(buffer.toString('utf8', offset, end));
    offset = end + 1;
  }
  return { out, offset };
}

function expectHead(reply, type, session) {
  if (reply.length < 5 || reply[0] !== type || !reply.subarray(1, 5).equals(session))
    throw new Error(`reply of type ${reply[0]} for another session`);
}

async function query(host, port, kind, session) {
  const socket = open(host);
  try {
    return await stat(socket, port, kind, session);
  } finally {
    socket.close();
  }
}

async function stat(socket, port, kind, session) {
  const shake = await socket.ask(request(9, session), port);
  expectHead(shake, 9, session);
  const token = Buffer.alloc(4);
  token.writeInt32BE(Number(texts(shake, 5, 1).out[0]));
  const padding = kind === 'full' ? [Buffer.alloc(4)] : [];
  const reply = await socket.ask(request(0, session, token, ...padding), port);
  expectHead(reply, 0, session);
  if (kind !== 'full') {
    const head = texts(reply, 5, 5);
    const [motd, gametype, map, numplayers, maxplayers] = head.out;
    const hostport = reply.readUInt16LE(head.offset);
    const hostip = texts(reply, head.offset + 2, 1).out[0];
    return { motd, gametype, map, numplayers, maxplayers, hostport, hostip };
  }
  const header = Buffer.from('splitnum\0\x80\0', 'latin1');
  if (!reply.subarray(5, 5 + header.length).equals(header)) throw new Error('no splitnum header');
  let offset = 5 + header.length;
  const pairs = {};
  for (;;) {
    if (reply[offset] === 0) break;
    const pair = texts(reply, offset, 2);
    pairs[pair.out[0]] = pair.out[1];
    offset = pair.offset;
  }
  const players = Buffer.from('\0\x01player_\0\0', 'latin1');
  if (!reply.subarray(offset, offset + players.length).equals(players))
    throw new Error('no player section');
  offset += players.length;
  const names = [];
  while (reply[offset] !== 0) {
    const name = texts(reply, offset, 1);
    names.push(name.out[0]);
    offset = name.offset;
  }
  if (offset !== reply.length - 1) throw new Error('bytes after the player names');
  return { ...pairs, players: names };
}

async function main() {
  const [host, port, kind, count = '1'] = process.argv.slice(2);
  let answer = null;
  const started = process.hrtime.bigint();
  for (let i = 0; i < Number(count); i++)
    answer = await query(host, Number(port), kind, Buffer.from([1, 2, 3, (4 + i) & 0x0f]));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(JSON.stringify(answer));
  console.log(seconds);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
