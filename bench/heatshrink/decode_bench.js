// Decodes one heatshrink stream several times with heatshrink-ts and prints the best rate.
// Usage: node decode_bench.js NODE_MODULES_DIR STREAM WINDOW LOOKAHEAD INPUT_BUFFER PASSES OUT
// Prints "<MB/s> <decoded bytes>"; the last pass's output is written to OUT.
"use strict";
const fs = require("fs");
const path = require("path");

const [modulesDir, streamFile, window, lookahead, inputBuffer, passes, outFile] =
  process.argv.slice(2);
const { HeatshrinkDecoder } = require(path.join(modulesDir, "heatshrink-ts"));
const stream = new Uint8Array(fs.readFileSync(streamFile));

let best = 0;
let output = null;
for (let pass = 0; pass < Number(passes); pass++) {
  const start = process.hrtime.bigint();
  const decoder = new HeatshrinkDecoder(Number(window), Number(lookahead), Number(inputBuffer));
  decoder.process(stream);
  output = decoder.getOutput();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  best = Math.max(best, output.length / seconds / 1e6);
}
fs.writeFileSync(outFile, Buffer.from(output));
console.log(`${best} ${output.length}`);
