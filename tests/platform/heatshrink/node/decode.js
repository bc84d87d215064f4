// Decodes heatshrink streams with heatshrink-ts, as an independent judge of our encoder.
// Usage: node decode.js NODE_MODULES_DIR JOBS.json
// JOBS.json: [{"input": path, "output": path, "window": W, "lookahead": L}, ...]
"use strict";
const fs = require("fs");
const path = require("path");

const [modulesDir, jobsFile] = process.argv.slice(2);
const { HeatshrinkDecoder } = require(path.join(modulesDir, "heatshrink-ts"));

for (const job of JSON.parse(fs.readFileSync(jobsFile, "utf8"))) {
  // A small input buffer makes the decoder work through the stream in many pieces.
  const decoder = new HeatshrinkDecoder(job.window, job.lookahead, 256);
  decoder.process(new Uint8Array(fs.readFileSync(job.input)));
  fs.writeFileSync(job.output, Buffer.from(decoder.getOutput()));
}
