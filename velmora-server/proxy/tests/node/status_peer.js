// A server-list client written with Node's own net and Buffer: the handshake (intent 1), a
// status request and a ping, each as a length-prefixed frame, as a client of protocol
// PROTOCOL sends them; `count` exchanges one after another.
// Usage: node status_peer.js HOST PORT [PROTOCOL] [COUNT]. Prints the first status text as
// it came, then the seconds all of them took. Exits 1 when an answer is missing or wrong.
const net = require('net');

function varint(value) {
  const bytes = [];
  let v = value >>> 0;
  do {
    let byte = v & 0x7f;
    v >>>= 7;
    if (v !== 0) byte |= 0x80;
    bytes.push(byte);
  } while (v !== 0);
  return Buffer.from(bytes);
}

// The value and the bytes it took, or null while the bytes do not hold it all yet.
function readVarint(buffer, offset) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    if (offset + i >= buffer.length) return null;
    const byte = buffer[offset + i];
    value |= (byte & 0x7f) << (7 * i);
    if ((byte & 0x80) === 0) return { value: value >>> 0, length: i + 1 };
  }
  throw new Error('VarInt longer than 5 bytes');
}

function frame(id, ...fields) {
  const packet = Buffer.concat([varint(id), ...fields]);
  return Buffer.concat([varint(packet.length), packet]);
}

function text(s) {
  const bytes = Buffer.from(s, 'utf8');
  return Buffer.concat([varint(bytes.length), bytes]);
}

function handshake(host, port, protocol) {
  const portBytes = Buffer.alloc(2);
  portBytes.writeUInt16BE(port);
  return frame(0, varint(protocol), text(host), portBytes, varint(1));
}

// One exchange on a new connection: resolves with the status text once the pong came back
// with the time that was sent.
function exchange(host, port, protocol, time) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port });
    let received = Buffer.alloc(0);
    let status = null;
    const fail = (error) => {
      socket.destroy();
      reject(error);
    };
    socket.setTimeout(5000, () => fail(new Error('no answer within 5 seconds')));
    socket.on('error', fail);
    socket.on('close', () => fail(new Error('closed before the pong')));
    socket.on('connect', () => {
      socket.setNoDelay(true);
      socket.write(Buffer.concat([handshake(host, port, protocol), frame(0)]));
    });
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      for (;;) {
        const length = readVarint(received, 0);
        if (length === null || received.length < length.length + length.value) return;
        const packet = received.subarray(length.length, length.length + length.value);
        received = received.subarray(length.length + length.value);
        const id = readVarint(packet, 0);
        if (id === null) return fail(new Error('empty packet'));
        const body = packet.subarray(id.length);
        if (status === null) {
          if (id.value !== 0) return fail(new Error(`expected a status response, got ${id.value}`));
          const size = readVarint(body, 0);
          if (size === null || body.length !== size.length + size.value)
            return fail(new Error('malformed status response'));
          status = body.subarray(size.length).toString('utf8');
          const ping = Buffer.alloc(8);
          ping.writeBigInt64BE(time);
          socket.write(frame(1, ping));
        } else {
          if (id.value !== 1 || body.length !== 8) return fail(new Error('expected a pong'));
          if (body.readBigInt64BE() !== time) return fail(new Error('the pong has another time'));
          socket.removeAllListeners('close');
          socket.end();
          return resolve(status);
        }
      }
    });
  });
}

async function main() {
  const [host, port, protocol = '777', count = '1'] = process.argv.slice(2);
  let first = null;
  const started = process.hrtime.bigint();
  for (let i = 0; i < Number(count); i++) {
    const status = await exchange(host, Number(port), Number(protocol), 0x0102030405060708n + BigInt(i));
    if (first === null) first = status;
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(first);
  console.log(seconds);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
