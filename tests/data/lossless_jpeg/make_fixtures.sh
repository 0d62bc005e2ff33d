#!/usr/bin/env bash
# Makes the lossless JPEG (process 14) fixtures: small native images (../rle/native_sources.py)
# compressed by dcmtk's dcmcjpeg (every selection value, point transforms, 1 KiB fragments) and by
# GDCM's gdcmconv, and the expected frame bytes (<name>.raw) as dcmtk's dcmdjpeg decodes each,
# little endian, pixel-interleaved. GDCM's decode of every file must agree.
# Run from this folder; needs dcmtk and libgdcm-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 ../rle/native_sources.py "$work"
rm -f ./*.dcm ./*.raw

# GDCM sign-extends signed samples above their bits stored on decoding; compare the stored bits.
check_same() {
  python3 -c '
import sys
a, b, bits = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
if bits == 0:
    sys.exit(a != b)
mask = lambda d: [(d[i] | d[i + 1] << 8) & ((1 << bits) - 1) for i in range(0, len(d), 2)]
sys.exit(len(a) != len(b) or mask(a) != mask(b))' "$1" "$2" "$3" || { echo "peer decodes differ: $1 $2" >&2; exit 1; }
}

# dcmtk, process 14 with selection value 1 (the SV1 transfer syntax) and every other one.
for source in gray8 gray12u gray12s gray16 rgb8 multiframe16; do
  dcmcjpeg -q +e1 "$work/$source.dcm" "$source.sv1.dcmtk.dcm"
done
for sv in 2 3 4 5 6 7; do
  dcmcjpeg -q +el +sv $sv "$work/gray8.dcm" "gray8.sv$sv.dcmtk.dcm"
  dcmcjpeg -q +el +sv $sv "$work/gray16.dcm" "gray16.sv$sv.dcmtk.dcm"
done
dcmcjpeg -q +el +sv 7 "$work/rgb8.dcm" "rgb8.sv7.dcmtk.dcm"
# Point transforms: the decoded samples are the stored ones with their low bits cleared.
dcmcjpeg -q +el +sv 1 +pt 2 "$work/gray12u.dcm" "gray12u.sv1pt2.dcmtk.dcm"
dcmcjpeg -q +el +sv 6 +pt 3 "$work/gray8.dcm" "gray8.sv6pt3.dcmtk.dcm"
# Precision 12 instead of the bits allocated (dcmtk's older lossless codec only): the start
# prediction is 2^11 (2^9 with Pt 2).
dcmcjpeg -q +el +sv 1 +pl +bt "$work/gray12u.dcm" "gray12u.sv1p12.dcmtk.dcm"
dcmcjpeg -q +el +sv 5 +pl +bt "$work/gray12s.dcm" "gray12s.sv5p12.dcmtk.dcm"
dcmcjpeg -q +el +sv 4 +pt 2 +pl +bt "$work/gray12u.dcm" "gray12u.sv4p12pt2.dcmtk.dcm"
# One frame spread over several fragments of at most 1 KiB.
dcmcjpeg -q +e1 +fs 1 "$work/noise16.dcm" "noise16.fragments.dcmtk.dcm"
# GDCM's encoder (selection value 1).
for source in gray8 gray12u gray16 rgb8 multiframe16; do
  gdcmconv --jpeg "$work/$source.dcm" "$source.sv1.gdcm.dcm"
done
# Restart intervals of one and two rows: no peer encoder writes them, so restart_stream.py does,
# into a copy of a dcmtk-made file; the peers' decoders give the truth as for every other file.
for source in gray12u gray16 rgb8; do gdcmraw -t 7fe0,0010 -i "$work/$source.dcm" -o "$work/$source.pixels"; done
python3 restart_stream.py gray16.sv4.dcmtk.dcm "$work/gray12u.pixels" 17 33 1 16 12 4 33 gray12u.sv4ri33.restart.dcm
python3 restart_stream.py gray16.sv7.dcmtk.dcm "$work/gray16.pixels" 17 33 1 16 16 7 66 gray16.sv7ri66.restart.dcm
python3 restart_stream.py rgb8.sv7.dcmtk.dcm "$work/rgb8.pixels" 17 33 3 8 8 5 33 rgb8.sv5ri33.restart.dcm

for compressed in *.dcm; do
  name=${compressed%.*.dcm}
  source=${name%%.*}
  dcmdjpeg -q "$compressed" "$work/dcmtk_decoded.dcm"
  gdcmraw -t 7fe0,0010 -i "$work/dcmtk_decoded.dcm" -o "$name.raw"
  gdcmconv --raw "$compressed" "$work/gdcm_decoded.dcm"
  gdcmraw -t 7fe0,0010 -i "$work/gdcm_decoded.dcm" -o "$work/gdcm.raw"
  case $source in gray12s) bits=12 ;; *) bits=0 ;; esac
  check_same "$name.raw" "$work/gdcm.raw" $bits
done
# Decodes that equal another file's keep one copy: the test looks for <name>.raw, then <source>.raw.
for raw in *.*.raw; do
  source=${raw%%.*}
  if [ -f "$source.raw" ] && cmp -s "$raw" "$source.raw"; then rm "$raw"
  elif [ ! -f "$source.raw" ] && cmp -s "$raw" <(gdcmraw -t 7fe0,0010 -i "$work/$source.dcm" -o /dev/stdout); then mv "$raw" "$source.raw"
  fi
done
ls -l
