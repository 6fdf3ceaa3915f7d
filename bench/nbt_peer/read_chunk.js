// Reads the file-form NBT in argv[2] with prismarine-nbt, warm, and prints the mean time
// of one read in seconds; nbt_bench reports it beside our own read of the same bytes.
'use strict';
const fs = require('node:fs');
const nbt = require('prismarine-nbt');

const data = fs.readFileSync(process.argv[2]);
const seconds = Number(process.argv[3] || '2');

function run(forMs) {
  let reads = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(forMs * 1e6));
  let now = start;
  while (now < end) {
    const value = nbt.parseUncompressed(data, 'big');
    if (value.type !== 'compound') throw new Error('not a compound');
    ++reads;
    now = process.hrtime.bigint();
  }
  return Number(now - start) / 1e9 / reads;
}

run(1000);  // let the JIT settle
process.stdout.write(`${run(seconds * 1000)}\n`);
