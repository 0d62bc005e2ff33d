#!/usr/bin/env bash
# Makes the HTJ2K fixtures of a second encoder, Grok (Debian's grokj2k-tools, grk_compress -M 64:
# ISO/IEC 15444-15 code-blocks in an ISO/IEC 15444-1 codestream). Grok's HT encoder writes cleanup
# passes only (it refuses rate and quality layers for HT). Not run by the tests; run it once to
# remake the files beside it:
#   apt-get install grokj2k-tools && bash tests/data/jpeg2000/htj2k/make_grok_fixtures.sh
# Source pictures are made here (gradients, a disc, a little texture, a few extremes, as the other
# fixtures); the truth is OpenJPEG's decode, computed by the tests through libopenjp2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import random, struct
def plane(w, h, bits, seed, c=0):
    rnd = random.Random(seed)
    top = 2 ** bits - 1
    out = []
    for y in range(h):
        for x in range(w):
            v = (x * (c + 1) * top // max(1, w - 1)) // 2 + (y * top // max(1, h - 1)) // 3
            if (x - w // 2) ** 2 + (y - h // 2) ** 2 < (min(w, h) // 3) ** 2:
                v = top - v // 2
            t = top // 40 + 1
            v += rnd.randint(-t, t)
            if (x + y * 3 + c) % 97 == 0:
                v = top if x & 1 else 0
            out.append(max(0, min(top, v)))
    return out
def pgm(name, w, h, bits, seed):
    p = plane(w, h, bits, seed)
    with open(name, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (w, h, 2 ** bits - 1))
        f.write(b"".join(struct.pack(">H", v) for v in p) if bits > 8 else bytes(p))
def ppm(name, w, h, seed):
    planes = [plane(w, h, 8, seed + c, c) for c in range(3)]
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(v for px in zip(*planes) for v in px))
pgm("gray8.pgm", 67, 45, 8, 1)
pgm("gray12.pgm", 64, 48, 12, 2)
pgm("gray16.pgm", 61, 50, 16, 3)
pgm("gray12_large.pgm", 160, 144, 12, 6)
ppm("rgb8.ppm", 48, 40, 4)
PY
make() {
  local out=$1 in=$2
  shift 2
  grk_compress -i "$in" -o "$here/$out" -M 64 "$@" >/dev/null
}
make grok_gray8_lossless.j2k gray8.pgm
make grok_gray12_lossless.j2k gray12.pgm
make grok_gray16_lossless.j2k gray16.pgm
make grok_rgb8_rct.j2k rgb8.ppm
make grok_gray12_97.j2k gray12.pgm -I
make grok_rgb8_97_ict.j2k rgb8.ppm -I
make grok_gray8_rpcl_precincts_tiles.j2k gray8.pgm -p RPCL -c '[32,32],[16,16]' -b 16,16 -n 4 -t 32,32 -E -S
make grok_gray8_block_4x4.j2k gray8.pgm -b 4,4 -n 3
make grok_gray12_cprl_blocks_32x16.j2k gray12_large.pgm -p CPRL -b 32,16 -n 5
make grok_gray16_pcrl_tileparts.j2k gray16.pgm -p PCRL -n 3 -t 32,24 -u R
ls -l "$here"/grok_*.j2k
