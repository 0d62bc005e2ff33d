#!/usr/bin/env node
// Makes the HTJ2K tiles the benchmark program builds its large frames from (bench/htj2k.cpp repeats one
// 128 x 128 tile over a 2048 x 2048 or 512 x 512 grid), with OpenJPH's WebAssembly build from the npm registry.
// Not run by the tests or the benchmarks: install the encoder into a scratch folder outside the repository,
// then run this script from there:
//   mkdir /tmp/ojph && cd /tmp/ojph && npm install @cornerstonejs/codec-openjph@2.4.11
//   node /path/to/tests/data/jpeg2000/htj2k/make_bench_tiles.js
// The content is CT-like: a round body of slowly varying density on a dark background, with noise.
// With arguments, `--frame SIZE BITS REVERSIBLE(1|0) STEP OUTPUT` encodes one single-tile frame of that size
// instead, for the benchmark program when it is given the encoder (QUORLITH_OPENJPH_DIR, see bench/htj2k.cpp).
'use strict';
const fs = require('fs');
const path = require('path');
const factory = require(require.resolve('@cornerstonejs/codec-openjph', {paths: [process.cwd()]}));

const frameArgs = process.argv.indexOf('--frame');
const SIZE = frameArgs > 0 ? Number(process.argv[frameArgs + 1]) : 128;

// name (a path with --frame), bits, reversible, quantisation step of the irreversible ones
const TILES = frameArgs > 0 ? [[process.argv[frameArgs + 5], Number(process.argv[frameArgs + 2]),
                                process.argv[frameArgs + 3] === '1', Number(process.argv[frameArgs + 4])]] : [
  ['bench_tile_gray8.j2k', 8, true, 0],
  ['bench_tile_gray12.j2k', 12, true, 0],
  ['bench_tile_gray16.j2k', 16, true, 0],
  ['bench_tile_gray8_97.j2k', 8, false, 0.01],
  ['bench_tile_gray12_97.j2k', 12, false, 0.002],
  ['bench_tile_gray16_97.j2k', 16, false, 0.0005],
];

factory().then((m) => {
  for (const [name, bits, reversible, step] of TILES) {
    const enc = new m.HTJ2KEncoder();
    const buffer = enc.getDecodedBuffer({
      width: SIZE, height: SIZE, bitsPerSample: bits, componentCount: 1, isSigned: false,
      isUsingColorTransform: false,
    });
    const view = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    let s = 12345;
    const rnd = () => {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      return s / 4294967296;
    };
    const top = 2 ** bits - 1;
    for (let y = 0; y < SIZE; ++y) {
      for (let x = 0; x < SIZE; ++x) {
        const r = Math.hypot(x - SIZE / 2, y - SIZE / 2) / (SIZE / 2);
        const body = r < 0.85 ? 0.45 + 0.15 * Math.sin(x * 128 / SIZE / 9) * Math.cos(y * 128 / SIZE / 13) : 0.02;
        let v = Math.round(body * top + (rnd() + rnd() + rnd() - 1.5) * top / 200);
        v = Math.max(0, Math.min(top, v));
        if (bits <= 8) view.setUint8(y * SIZE + x, v);
        else view.setUint16(2 * (y * SIZE + x), v, true);
      }
    }
    enc.setQuality(reversible, step);
    enc.setDecompositions(5);
    enc.encode();
    const out = Buffer.from(enc.getEncodedBuffer());
    fs.writeFileSync(frameArgs > 0 ? name : path.join(__dirname, name), out);
    console.log(`${name}: ${out.length} bytes`);
    enc.delete();
  }
});
