#!/usr/bin/env bash
# Makes the DCT (lossy JPEG) fixtures: small native images (native_sources.py) compressed by dcmtk's
# dcmcjpeg (baseline, extended 12-bit, spectral selection, progressive, its sampling factors, RGB
# without colour transform, standard and optimised Huffman tables, 1 KiB fragments), by GDCM's
# gdcmconv, and by libjpeg-turbo's cjpeg for the odd 8-bit cases (restart intervals, 4:1:1 and
# mixed sampling, non-interleaved scans, progressive), wrapped unchanged by dcmtk's img2dcm. The
# expected frame bytes (<name>.raw) are dcmtk's dcmdjpeg decode without colour conversion (+cn),
# little endian, pixel-interleaved; for 8-bit grayscale libjpeg-turbo's djpeg must agree.
# Run from this folder; needs dcmtk, libgdcm-tools, libjpeg-turbo-progs and python3-pydicom.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 native_sources.py "$work"
rm -f ./*.dcm ./*.raw

# dcmtk's encoder.
dcmcjpeg -q +eb "$work/gray8.dcm" gray8.baseline.dcmtk.dcm
dcmcjpeg -q +eb -ho "$work/gray8.dcm" gray8.baseline_k3.dcmtk.dcm
dcmcjpeg -q +es "$work/gray8.dcm" gray8.spectral.dcmtk.dcm
dcmcjpeg -q +ee "$work/gray12u.dcm" gray12u.extended.dcmtk.dcm
dcmcjpeg -q +ee +q 60 "$work/gray12s.dcm" gray12s.extended.dcmtk.dcm
dcmcjpeg -q +ep "$work/gray12u.dcm" gray12u.progressive.dcmtk.dcm
dcmcjpeg -q +ee +fs 1 "$work/multi12.dcm" multi12.extended.dcmtk.dcm
dcmcjpeg -q +eb "$work/rgb8.dcm" rgb8.ybr422.dcmtk.dcm
dcmcjpeg -q +eb +s4 "$work/rgb8.dcm" rgb8.ybr444.dcmtk.dcm
dcmcjpeg -q +eb +n1 "$work/rgb8.dcm" rgb8.ybr411.dcmtk.dcm
dcmcjpeg -q +eb +cr "$work/rgb8.dcm" rgb8.rgb.dcmtk.dcm
dcmcjpeg -q +ee +bt "$work/rgb8.dcm" rgb8.extended12.dcmtk.dcm
dcmcjpeg -q +ep "$work/rgb8.dcm" rgb8.progressive.dcmtk.dcm
dcmcjpeg -q +eb "$work/rgb8icon.dcm" rgb8.icon.dcmtk.dcm
# GDCM's encoder.
gdcmconv --jpeg --lossy -q 85 "$work/gray8.dcm" gray8.gdcm.dcm 2>/dev/null
gdcmconv --jpeg --lossy -q 85 "$work/rgb8.dcm" rgb8.gdcm.dcm 2>/dev/null
# libjpeg-turbo's encoder: the stream is wrapped as it is.
printf '0 1 2: 0 63 0 0;\n' > "$work/interleaved.scans"
printf '0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n' > "$work/noninterleaved.scans"
cjpeg_case() {
  local name=$1 source=$2
  shift 2
  cjpeg "$@" "$work/$source" > "$work/$name.jpg"
  img2dcm -q "$work/$name.jpg" "$name.cjpeg.dcm"
}
cjpeg_case gray8.restart_rows gray8.pgm -restart 1
cjpeg_case rgb8.restart_mcus rgb8.ppm -restart 3B -optimize
cjpeg_case rgb8.progressive rgb8.ppm -progressive
cjpeg_case rgb8.ybr411 rgb8.ppm -sample 4x1
cjpeg_case rgb8.mixed rgb8.ppm -sample 2x2,1x2,2x1
cjpeg_case rgb8.noninterleaved rgb8.ppm -scans "$work/noninterleaved.scans"
cjpeg_case rgb8.rgb rgb8.ppm -rgb -sample 1x1

for compressed in *.dcm; do
  name=${compressed%.dcm}
  dcmdjpeg -q +cn "$compressed" "$work/decoded.dcm"
  python3 - "$work/decoded.dcm" "$name.raw" <<'PY'
import sys
import numpy as np
import pydicom
d = pydicom.dcmread(sys.argv[1])
data = np.frombuffer(d.PixelData, np.uint8)
size = d.Rows * d.Columns * d.SamplesPerPixel * (d.BitsAllocated // 8) * int(d.get("NumberOfFrames", 1))
data = data[:size]
if d.SamplesPerPixel == 3 and d.get("PlanarConfiguration", 0) == 1:
    data = data.reshape(-1, 3, d.Rows * d.Columns).transpose(0, 2, 1).reshape(-1)
open(sys.argv[2], "wb").write(data.tobytes())
PY
done
# libjpeg-turbo's decoder of the 8-bit grayscale streams is the second opinion.
for compressed in gray8.*.dcm; do
  [ "$(dcmdump +P 0002,0010 "$compressed" | grep -c '4\.5[01]')" = 1 ] || continue
  dcmdjpeg -q +cn "$compressed" /dev/null
  python3 - "$compressed" "$work/stream.jpg" <<'PY'
import sys
import pydicom
from pydicom.encaps import generate_pixel_data_frame
d = pydicom.dcmread(sys.argv[1])
open(sys.argv[2], "wb").write(next(generate_pixel_data_frame(d.PixelData)))
PY
  djpeg -pnm "$work/stream.jpg" | tail -c "$(stat -c %s "${compressed%.dcm}.raw")" | cmp - "${compressed%.dcm}.raw"
done
ls -l
