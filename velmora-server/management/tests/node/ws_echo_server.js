// `ws`'s own server, echoing every message, plain or TLS; tells its parent the port it got.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const WebSocket = require('ws');

const options = JSON.parse(process.argv[2]);
const server = options.tls
  ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) })
  : http.createServer();
const wss = new WebSocket.Server({ server });
wss.on('connection', (ws) => ws.on('message', (data, binary) => ws.send(data, { binary })));
server.listen(0, '127.0.0.1', () => process.send(server.address().port));
