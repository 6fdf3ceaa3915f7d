// One management session through the `ws` client, printing each event as a line:
//   node ws_session.js '{"url": ..., "headers": {...}, "protocols": [...], "origin": ..., "mode": ...}'
// mode "session": a request, a fragmented request, a ping, a close with 4000;
// mode "listen": waits for one message without sending, then closes;
// mode "refused": prints the HTTP status and body of a refused upgrade.
'use strict';
const WebSocket = require('ws');

const options = JSON.parse(process.argv[2]);
const ws = new WebSocket(options.url, options.protocols || [], {
  headers: options.headers || {},
  origin: options.origin,
  rejectUnauthorized: false,
});
const print = (line) => process.stdout.write(line + '\n');
const waiters = [];
const next = () => new Promise((resolve) => waiters.push(resolve));
const deliver = (event) => {
  const waiter = waiters.shift();
  if (waiter) waiter(event);
};

ws.on('unexpected-response', (request, response) => {
  let body = '';
  response.on('data', (chunk) => (body += chunk));
  response.on('end', () => {
    print(`refused ${response.statusCode} ${body}`);
    process.exit(0);
  });
});
ws.on('error', (error) => {
  print(`error ${error.message}`);
  process.exit(1);
});
ws.on('message', (data) => deliver(`message ${data}`));
ws.on('pong', (data) => deliver(`pong ${data}`));
ws.on('close', (code, reason) => deliver(`close ${code} ${reason}`));

ws.on('open', async () => {
  print(`open ${ws.protocol}`);
  if (options.mode === 'listen') {
    print(await next());
    ws.close(1000);
    print(await next());
    return;
  }
  ws.send('{"id":1,"method":"server/status"}');
  print(await next());
  ws.send('{"id":2,', { fin: false });
  ws.send('"method":"server/status"}', { fin: true });
  print(await next());
  ws.ping('p');
  print(await next());
  ws.close(4000, 'bye');
  print(await next());
});
