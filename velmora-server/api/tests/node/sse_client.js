// Follows the control API's event stream with the npm `eventsource` client and prints one
// JSON line per event it receives ({"id", "type", "data"}), "open" when the stream opens and
// "error" when it drops; exits once an event whose data has "last": true arrives.
//   node sse_client.js NODE_MODULES URL TOKEN
const [modules, url, token] = process.argv.slice(2);
const EventSource = require(require('path').join(modules, 'eventsource'));

const source = new EventSource(url, { headers: { Authorization: `Bearer ${token}` } });
const types = ['join', 'leave', 'chat'];
source.onopen = () => console.log('open');
source.onerror = () => console.log('error');
for (const type of types) {
  source.addEventListener(type, (event) => {
    const data = JSON.parse(event.data);
    console.log(JSON.stringify({ id: event.lastEventId, type: event.type, data }));
    if (data.last === true) {
      source.close();
      process.exit(0);
    }
  });
}
setTimeout(() => {
  console.log('timed out');
  process.exit(1);
}, 8000);
