// Request/reply load through `ws` clients: opens the connections, then each sends one request
// and waits for its reply, over and over; prints {"requests": n, "seconds": s} for the timed
// part only. With "echo" it first starts `ws`'s own server, echoing, in a child process, and
// loads that instead, so both sides are measured the same way.
//   node bench_load.js '{"url", "connections", "requests", "headers", "echo": {"tls", "cert", "key"}}'
'use strict';
const { fork } = require('child_process');
const WebSocket = require('ws');

const options = JSON.parse(process.argv[2]);
const request = '{"id":1,"method":"server/status"}';

function startEcho(echo) {
  return new Promise((resolve) => {
    const child = fork(__dirname + '/ws_echo_server.js', [JSON.stringify(echo)]);
    child.on('message', (port) => resolve({ child, port }));
  });
}

function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers: options.headers || {}, rejectUnauthorized: false });
    ws.on('open', () => resolve(ws));
    ws.on('error', reject);
  });
}

function run(ws, count) {
  return new Promise((resolve) => {
    let left = count;
    ws.on('message', () => {
      if (--left === 0) return resolve();
      ws.send(request);
    });
    ws.send(request);
  });
}

(async () => {
  let url = options.url;
  let echo = null;
  if (options.echo) {
    echo = await startEcho(options.echo);
    url = `${options.echo.tls ? 'wss' : 'ws'}://127.0.0.1:${echo.port}/`;
  }
  const sockets = [];
  for (let i = 0; i < options.connections; i++) sockets.push(await open(url));
  const started = process.hrtime.bigint();
  await Promise.all(sockets.map((ws) => run(ws, options.requests)));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  process.stdout.write(JSON.stringify({ requests: options.connections * options.requests, seconds }) + '\n');
  sockets.forEach((ws) => ws.terminate());
  if (echo) echo.child.kill();
})();
