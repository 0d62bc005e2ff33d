#!/usr/bin/env bash
# Whole-process picture making on a 2048 x 2048 frame of 12-bit MONOCHROME2 samples in four
# encodings: RLE Lossless (dcmcrle), lossless JPEG process 14 SV1 (dcmcjpeg), JPEG-LS lossless
# (dcmcjpls) and JPEG 2000 lossless (gdcmconv). Ours: the command-line host opens the file (the
# open makes the PNG and the JPEG of the frame) and writes Images/Frame_0001.png. The peer: dcmtk
# writing the PNG alone, dcmj2pnm for RLE and lossless JPEG, dcml2pnm for JPEG-LS; dcmtk has no
# JPEG 2000 decoder, so there the peer is GDCM decompressing the frame (gdcmconv --raw) and
# dcmj2pnm writing its PNG, both processes counted. Each figure is the best of RUNS (default 5)
# wall-clock times, the processor time (user + system) and peak resident memory of that run; the
# ratios ours / peer (lower is better) of wall-clock and of processor time end each line. On a
# machine shared with other work the processor times are the steadier figures.
#   bash bench/pictures.sh [HOST] [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
host=${1:-build/linux/quorlith}
work=${2:-$(mktemp -d)}
runs=${RUNS:-5}
mkdir -p "$work"

if [ ! -f "$work/native.dcm" ]; then
  python3 - "$work/native.dcm" <<'PY'
import math, random, struct, sys
def element(g, e, vr, value):
    if vr in ("OB", "OW"):
        return struct.pack("<HH2sHI", g, e, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", g, e, vr.encode(), len(value)) + value
def text(s):
    b = s.encode()
    return b + (b"\0" if len(b) % 2 and s[:1].isdigit() else b" " * (len(b) % 2))
n = 2048
meta = element(2, 1, "OB", b"\0\1") + element(2, 2, "UI", text("1.2.840.10008.5.1.4.1.1.7"))
meta += element(2, 3, "UI", text("1.2.826.0.1.3680043.2.1143.28.1")) + element(2, 0x10, "UI", text("1.2.840.10008.1.2.1"))
out = b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta
body = element(8, 0x16, "UI", text("1.2.840.10008.5.1.4.1.1.7")) + element(8, 0x18, "UI", text("1.2.826.0.1.3680043.2.1143.28.1"))
body += element(8, 0x60, "CS", text("OT"))
body += element(0x10, 0x10, "PN", text("Bench^Picture")) + element(0x20, 0xD, "UI", text("1.2.826.0.1.3680043.2.1143.28.2"))
body += element(0x20, 0xE, "UI", text("1.2.826.0.1.3680043.2.1143.28.3"))
body += element(0x28, 2, "US", struct.pack("<H", 1)) + element(0x28, 4, "CS", text("MONOCHROME2"))
body += element(0x28, 0x10, "US", struct.pack("<H", n)) + element(0x28, 0x11, "US", struct.pack("<H", n))
for e, v in ((0x100, 16), (0x101, 12), (0x102, 11), (0x103, 0)):
    body += element(0x28, e, "US", struct.pack("<H", v))
# A smooth anatomy-like field with a little noise, as a detector gives it.
rnd = random.Random(28)
row_wave = [math.sin(c / 97.0) for c in range(n)]
pixels = bytearray(n * n * 2)
for r in range(n):
    y = (r - n / 2) / (n / 2.2)
    cr = math.cos(r / 131.0)
    base = r * n * 2
    for c in range(n):
        x = (c - n / 2) / (n / 2.2)
        v = 1800 + int(1200 * row_wave[c] * cr) if x * x + y * y < 1 else 100
        v += rnd.randrange(16)
        pixels[base + 2 * c] = v & 255
        pixels[base + 2 * c + 1] = v >> 8
body += element(0x7FE0, 0x10, "OW", bytes(pixels))
open(sys.argv[1], "wb").write(out + body)
PY
  dcmcrle "$work/native.dcm" "$work/rle.dcm"
  dcmcjpeg --encode-lossless-sv1 "$work/native.dcm" "$work/ljpeg.dcm"
  dcmcjpls --encode-lossless "$work/native.dcm" "$work/jpegls.dcm"
  gdcmconv --j2k "$work/native.dcm" "$work/j2k.dcm"
fi

# Best wall-clock seconds, that run's processor seconds and peak KiB of `"$@"` over $runs runs.
best() {
  local best_s="" best_c=0 best_k=0
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r s u y k < <(tail -n 1 "$work/time.txt")
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then
      best_s=$s best_c=$(echo "$u + $y" | bc -l) best_k=$k
    fi
  done
  echo "$best_s $best_c $best_k"
}

printf '%-8s %8s %8s %9s %8s %8s %9s %7s %7s\n' file ours_s ours_cpu ours_MiB peer_s peer_cpu peer_MiB wall cpu
for kind in rle ljpeg jpegls j2k; do
  f="$work/$kind.dcm"
  read -r os oc ok < <(best "$host" extract "$f" "$work/out" 'Images\Frame_0001.png')
  case $kind in
    jpegls) read -r ps pc pk < <(best dcml2pnm --write-png "$f" "$work/peer.png") ;;
    j2k)
      read -r ds dc dk < <(best gdcmconv --raw "$f" "$work/raw.dcm")
      read -r ws wc wk < <(best dcmj2pnm --write-png "$work/raw.dcm" "$work/peer.png")
      ps=$(echo "$ds + $ws" | bc -l)
      pc=$(echo "$dc + $wc" | bc -l)
      pk=$((dk > wk ? dk : wk))
      ;;
    *) read -r ps pc pk < <(best dcmj2pnm --write-png "$f" "$work/peer.png") ;;
  esac
  printf '%-8s %8.3f %8.3f %9.1f %8.3f %8.3f %9.1f %7.2f %7.2f\n' "$kind" "$os" "$oc" "$(echo "$ok / 1024" | bc -l)" \
    "$ps" "$pc" "$(echo "$pk / 1024" | bc -l)" "$(echo "$os / $ps" | bc -l)" "$(echo "$oc / $pc" | bc -l)"
done
