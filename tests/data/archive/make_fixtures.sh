#!/bin/sh
# A tiny JPEG 2000 codestream (OpenJPEG's encoder) for the platform-decoding trial of compressed
# frames: 6 x 5 pixels, 8-bit gray, lossless.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
python3 - "$tmp/gray8_6x5.pgm" <<'PY'
import sys
w, h = 6, 5
pixels = bytes((x * 40 + y * 7) % 256 for y in range(h) for x in range(w))
open(sys.argv[1], "wb").write(b"P5\n%d %d\n255\n" % (w, h) + pixels)
PY
opj_compress -i "$tmp/gray8_6x5.pgm" -o gray8_6x5.j2k -n 2 >/dev/null
rm -rf "$tmp"
