// A management client through `ws`: sends each request of a list in turn, printing every
// reply as a line, then waits for one notification of a given method and prints it.
//   node ws_calls.js '{"url": ..., "secret": ..., "requests": [...], "await": "minecraft:..."}'
'use strict';
const WebSocket = require('ws');

const options = JSON.parse(process.argv[2]);
const ws = new WebSocket(options.url, [], {
  headers: { Authorization: `Bearer ${options.secret}` },
  rejectUnauthorized: false,
});
const print = (line) => process.stdout.write(line + '\n');
const pending = new Map();
let awaited = null;

ws.on('error', (error) => {
  print(`error ${error.message}`);
  process.exit(1);
});
ws.on('message', (data) => {
  const message = JSON.parse(data.toString());
  if (message.id !== undefined && pending.has(message.id)) {
    pending.get(message.id)(data.toString());
    pending.delete(message.id);
  } else if (awaited && message.method === options.await) {
    awaited(data.toString());
  }
});
ws.on('open', async () => {
  print(`open ${ws._socket.encrypted ? 'tls' : 'plain'}`);
  let id = 0;
  for (const request of options.requests) {
    id += 1;
    const reply = new Promise((resolve) => pending.set(id, resolve));
    ws.send(JSON.stringify({ jsonrpc: '2.0', id, ...request }));
    print(await reply);
  }
  if (options.await) print(await new Promise((resolve) => (awaited = resolve)));
  ws.close(1000);
  ws.on('close', () => process.exit(0));
});
