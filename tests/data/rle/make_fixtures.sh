#!/usr/bin/env bash
# Makes the RLE Lossless fixtures: small native images (native_sources.py) compressed by dcmtk's
# dcmcrle and GDCM's gdcmconv, and the expected frame bytes (<source>.raw) as dcmtk's dcmdrle
# decodes them, little endian, pixel-interleaved. GDCM's decode of every file must agree.
# Run from this folder; needs dcmtk and libgdcm-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 native_sources.py "$work"
rm -f ./*.dcm ./*.raw

# Pixel data of a native file, pixel-interleaved whatever its planar configuration.
extract() {
  gdcmraw -t 7fe0,0010 -i "$1" -o "$2"
}

check_same() {
  cmp "$1" "$2" || { echo "peer decodes differ: $1 $2" >&2; exit 1; }
}

# GDCM sign-extends signed samples above their bits stored on decoding; compare the stored bits.
check_same_12bit() {
  python3 -c '
import sys
a, b = (open(n, "rb").read() for n in sys.argv[1:3])
mask = lambda d: [(d[i] | d[i + 1] << 8) & 0x0FFF for i in range(0, len(d), 2)]
sys.exit(len(a) != len(b) or mask(a) != mask(b))' "$1" "$2" || { echo "peer decodes differ: $1 $2" >&2; exit 1; }
}

for source in gray8 gray12u gray12s gray16 rgb8 gray32 multiframe16; do
  dcmcrle -q "$work/$source.dcm" "$source.dcmtk.dcm"
done
# (GDCM's RLE encoder asserts on odd-sized 8-bit images.)
for source in gray12s gray16 multiframe16; do
  gdcmconv --rle "$work/$source.dcm" "$source.gdcm.dcm"
done
# One frame spread over several fragments of at most 1 KiB.
dcmcrle -q +fs 1 "$work/noise16.dcm" noise16_fragments.dcmtk.dcm

for compressed in *.dcm; do
  source=${compressed%%.*}
  source=${source%_fragments}
  dcmdrle -q "$compressed" "$work/dcmtk_decoded.dcm"
  extract "$work/dcmtk_decoded.dcm" "$work/dcmtk.raw"
  gdcmconv --raw "$compressed" "$work/gdcm_decoded.dcm"
  extract "$work/gdcm_decoded.dcm" "$work/gdcm.raw"
  if [ "$source" = gray12s ]; then
    check_same_12bit "$work/dcmtk.raw" "$work/gdcm.raw"
  else
    check_same "$work/dcmtk.raw" "$work/gdcm.raw"
  fi
  if [ -f "$source.raw" ]; then
    check_same "$work/dcmtk.raw" "$source.raw"
  else
    cp "$work/dcmtk.raw" "$source.raw"
  fi
done
ls -l
