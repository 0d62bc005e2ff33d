#!/usr/bin/env bash
# Whole-host runs of the plug-in on the inputs whose cost a file could set: time and peak memory
# (maximum resident set) of the command-line host, natively and with each DLL under Wine, and
# dcmdump on the same 2 GiB file. Inputs: a file of 1,000,000 frames of one pixel (2,000,003
# entries), the same with 4,000,000 frames, a 2 GiB file of 4096 frames of 512 x 512 x 16 bits
# (open and listing; frames 1, 2048 and 4096 extracted), a 5 GiB JPEG file whose one frame is a
# 1 GiB stream past 4 GiB (that stream extracted), every file of tests/data/hostile and the 2 GiB
# inflate bomb (open and every entry extracted; its PixelData.raw alone). Wine's own start (about
# 0.3 s, 60 MB) is part of its figures. The 32-bit x86 Linux build (preset linux32) is measured
# under qemu-i386, where memory is what counts, not time (qemu's own code and translation cache,
# some 20 MB, are part of its figures). Needs the linux, win64, win32 and linux32 builds
# (scripts/build.sh); the 32-bit DLL is left out on a machine that runs no 32-bit programs.
#   bash bench/hosts.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
native=build/linux/quorlith
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
hosts=("native:$native")
if [ -x /usr/lib/wine/wine64 ] && [ -f build/win64/quorlith.exe ]; then hosts+=("wine64:/usr/lib/wine/wine64 build/win64/quorlith.exe"); fi
if timeout 60 /usr/lib/wine/wine --version >/dev/null 2>&1 && [ -f build/win32/quorlith.exe ]; then
  hosts+=("wine32:wine build/win32/quorlith.exe")
else
  echo "(Wine's 32-bit loader does not start on this machine: the 32-bit DLL is not measured)"
fi
if command -v qemu-i386 >/dev/null 2>&1 && [ -f build/linux32/quorlith ]; then
  hosts+=("i386:qemu-i386 build/linux32/quorlith")
else
  echo "(no qemu-i386 or no linux32 build: the 32-bit x86 build is not measured)"
fi
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true

python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
def element(g, e, vr, value):
    if vr in ("OB", "OW"):
        return struct.pack("<HH2sHI", g, e, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", g, e, vr.encode(), len(value)) + value
def head(frames, rows, columns, bits, pixel_length):
    uid = b"1.2.840.10008.1.2.1\0"
    meta = element(2, 0x10, "UI", uid)
    h = b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta
    n = str(frames).encode(); n += b" " * (len(n) % 2)
    h += element(0x28, 2, "US", struct.pack("<H", 1)) + element(0x28, 4, "CS", b"MONOCHROME2 ")
    h += element(0x28, 8, "IS", n) + element(0x28, 0x10, "US", struct.pack("<H", rows))
    h += element(0x28, 0x11, "US", struct.pack("<H", columns))
    for e, v in ((0x100, bits), (0x101, bits), (0x102, bits - 1), (0x103, 0)):
        h += element(0x28, e, "US", struct.pack("<H", v))
    return h + struct.pack("<HH2sHI", 0x7FE0, 0x10, b"OW", 0, pixel_length)
for name, frames in (("entries_1m.dcm", 1000000), ("entries_4m.dcm", 4000000)):
    with open(os.path.join(work, name), "wb") as f:
        f.write(head(frames, 1, 1, 8, frames) + bytes(frames))
big = os.path.join(work, "frames_2gib.dcm")
if not os.path.exists(big):
    frame = bytes((i * 7 // 512) & 255 for i in range(512 * 512 * 2))
    with open(big, "wb") as f:
        f.write(head(4096, 512, 512, 16, len(frame) * 4096))
        for _ in range(4096):
            f.write(frame)
# JPEG Baseline, 16384 x 16384 (too large to be made at open), a private OB value of 4 GiB - 16
# bytes, then one frame of one 1 GiB fragment: SOI, then a hole.
stream = os.path.join(work, "stream_1gib.dcm")
uid = b"1.2.840.10008.1.2.4.50\0"
meta = element(2, 0x10, "UI", uid)
h = b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta
h += element(0x9, 0x10, "LO", b"QUORLITH HOLES")
h += struct.pack("<HH2sHI", 0x9, 0x1010, b"OB", 0, 0xFFFFFFF0)
t = element(0x28, 2, "US", struct.pack("<H", 1)) + element(0x28, 4, "CS", b"MONOCHROME2 ")
t += element(0x28, 8, "IS", b"1 ") + element(0x28, 0x10, "US", struct.pack("<H", 16384))
t += element(0x28, 0x11, "US", struct.pack("<H", 16384))
for e, v in ((0x100, 8), (0x101, 8), (0x102, 7), (0x103, 0)):
    t += element(0x28, e, "US", struct.pack("<H", v))
t += struct.pack("<HH2sHI", 0x7FE0, 0x10, b"OB", 0, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0)
t += struct.pack("<HHI", 0xFFFE, 0xE000, 1 << 30) + b"\xFF\xD8"
with open(stream, "wb") as f:
    f.write(h)
    f.seek(0xFFFFFFF0, 1)
    f.write(t)
    f.seek((1 << 30) - 2, 1)
    f.write(struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
PY
python3 tests/e2e/make_inflate_bomb.py "$work/bomb.dcm"

# Runs one host command; prints seconds and peak MiB.
measure() {
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > /dev/null 2>&1 || true
  read -r seconds kib < <(tail -n 1 "$work/time.txt")
  printf '  %-44s %8.2f s %8.1f MiB\n' "$label" "$seconds" "$(echo "$kib / 1024" | bc -l)"
}

echo "== dcmdump"
cat "$work/frames_2gib.dcm" > /dev/null  # the same page cache for every reader
measure "2 GiB, 4096 frames: dcmdump" dcmdump -q "$work/frames_2gib.dcm"
for host in "${hosts[@]}"; do
  name=${host%%:*}
  read -r -a run <<< "${host#*:}"
  echo "== $name"
  # Under Wine the host's two million lines of output through Wine's console cost minutes on their
  # own: there the listings of many entries are measured for memory only, on the first million.
  if [ "$name" = native ]; then
    measure "1,000,000 frames (2,000,003 entries): list" "${run[@]}" list "$work/entries_1m.dcm"
    measure "4,000,000 frames (8,000,003 entries): list" "${run[@]}" list "$work/entries_4m.dcm"
  else
    measure "1,000,000 frames (2,000,003 entries): list (memory)" "${run[@]}" list "$work/entries_1m.dcm"
  fi
  measure "1,000,000 frames: open, Frame_1000000.png extracted" "${run[@]}" extract "$work/entries_1m.dcm" \
    "$work/out" "Images\\Frame_1000000.png"
  measure "2 GiB, 4096 frames: list" "${run[@]}" list "$work/frames_2gib.dcm"
  for frame in 0001 2048 4096; do
    rm -rf "$work/out"
    measure "2 GiB, 4096 frames: extract Frame_$frame.png" "${run[@]}" extract "$work/frames_2gib.dcm" "$work/out" \
      "Images\\Frame_$frame.png"
  done
  rm -rf "$work/out"
  measure "5 GiB, 1 GiB frame stream: list" "${run[@]}" list "$work/stream_1gib.dcm"
  measure "5 GiB, 1 GiB frame stream: extract Frame_0001.jpg" "${run[@]}" extract "$work/stream_1gib.dcm" \
    "$work/out" "Images\\Frame_0001.jpg"
  for f in tests/data/hostile/*.bin "$work/bomb.dcm"; do
    rm -rf "$work/out"
    measure "$(basename "$f"): open, every entry extracted" "${run[@]}" extract "$f" "$work/out"
  done
  rm -rf "$work/out"
  measure "bomb.dcm: list" "${run[@]}" list "$work/bomb.dcm"
  measure "bomb.dcm: extract PixelData.raw" "${run[@]}" extract "$work/bomb.dcm" "$work/out" "Images\\PixelData.raw"
done
rm -rf "$work/out" "$work/entries_1m.dcm" "$work/entries_4m.dcm" "$work/bomb.dcm" "$work/stream_1gib.dcm"
