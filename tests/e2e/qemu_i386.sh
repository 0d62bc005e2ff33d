#!/usr/bin/env bash
# The 32-bit x86 build (preset linux32) run under qemu-i386's user-mode emulation, which needs no
# kernel support for 32-bit programs: its unit tests, then the inputs whose cost a file sets, each
# listed and extracted by the 32-bit host and plug-in exactly as by the native 64-bit ones:
#   - a file of over 5 GiB (two holes) whose image lies past 5 GiB: 64-bit positions in 32-bit code;
#   - an inflate bomb (2 MB inflating to 2 GiB): the 256 MiB budget inside a 4 GiB address space,
#     its pixel data copied out of memory;
#   - a file of 1,000,000 one-pixel frames: 2,000,003 entries of a few bytes each;
#   - the hostile files of tests/data/hostile: pictures refused by the decode budget at once.
# Skipped, saying so, where qemu-i386 or the 32-bit build is missing.
#   bash tests/e2e/qemu_i386.sh [BUILD32 [NATIVE_BUILD]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build32=${1:-build/linux32}
native=${2:-build/linux}/quorlith
if ! command -v qemu-i386 >/dev/null 2>&1; then
  echo "SKIP: qemu-i386 is not installed (Debian's qemu-user): the 32-bit x86 build is not run"
  exit 0
fi
if [ ! -x "$build32/quorlith" ] || [ ! -f "$build32/Quorlith.wcx" ]; then
  echo "SKIP: no 32-bit x86 build in $build32 (cmake --preset linux32): nothing to run under qemu-i386"
  exit 0
fi
host32=(qemu-i386 "$build32/quorlith")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

echo "-- unit tests of the 32-bit build under qemu-i386"
# Death tests start the test program anew in the child, which this kernel cannot run without
# qemu: those two run in the native builds only.
ctest --test-dir "$build32" --output-on-failure -j "$(nproc)" -LE 'e2e|layers' \
  -E 'ConcurrentFirstLookupsAgree|OutputBeyondAvailableMemoryThrowsBadAlloc' || failures=$((failures + 1))

echo "-- large and hostile inputs, 32-bit host and plug-in against the native ones"
python3 tests/e2e/make_sparse_big.py "$work/sparse.dcm"
python3 tests/e2e/make_inflate_bomb.py "$work/bomb.dcm"
python3 - "$work/frames_1m.dcm" <<'PY'
import struct, sys
def element(g, e, vr, value):
    if vr in ("OB", "OW"):
        return struct.pack("<HH2sHI", g, e, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", g, e, vr.encode(), len(value)) + value
frames = 1000000
meta = element(2, 0x10, "UI", b"1.2.840.10008.1.2.1\0")
h = b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta
h += element(0x28, 2, "US", struct.pack("<H", 1)) + element(0x28, 4, "CS", b"MONOCHROME2 ")
h += element(0x28, 8, "IS", b"1000000 ") + element(0x28, 0x10, "US", struct.pack("<H", 1))
h += element(0x28, 0x11, "US", struct.pack("<H", 1))
for e, v in ((0x100, 8), (0x101, 8), (0x102, 7), (0x103, 0)):
    h += element(0x28, e, "US", struct.pack("<H", v))
open(sys.argv[1], "wb").write(h + element(0x7FE0, 0x10, "OW", bytes(frames)))
PY
# Each case: file, then the entries extracted by both builds and compared byte for byte.
cases=(
  "sparse.dcm|Tags.txt|Images/PixelData.raw"
  "bomb.dcm|Tags.txt|Images/PixelData.raw"
  "frames_1m.dcm|Tags.txt|Images/Frame_1000000.png|Images/PixelData.raw"
)
for big in tests/data/hostile/*.bin; do
  cp "$big" "$work/"
  cases+=("$(basename "$big")|Tags.txt")
done
for case in "${cases[@]}"; do
  IFS='|' read -r -a parts <<< "$case"
  f="$work/${parts[0]}"
  entries=("${parts[@]:1}")
  touch -d '2026-03-14 15:09:27' "$f"
  "$native" list "$f" > "$work/native.list" 2>&1 || true
  "${host32[@]}" list "$f" > "$work/i386.list" 2>&1 || true
  if ! cmp -s "$work/native.list" "$work/i386.list" || [ ! -s "$work/i386.list" ]; then
    echo "the 32-bit build lists ${parts[0]} otherwise than the native one:"
    diff "$work/native.list" "$work/i386.list" | head -n 5 || true
    failures=$((failures + 1))
  fi
  rm -rf "$work/native.out" "$work/i386.out"
  "$native" extract "$f" "$work/native.out" "${entries[@]}" > /dev/null 2>&1 || true
  "${host32[@]}" extract "$f" "$work/i386.out" "${entries[@]}" > /dev/null 2> "$work/i386.err" || true
  if ! diff -r "$work/native.out" "$work/i386.out" > "$work/diff.txt" || [ ! -d "$work/i386.out" ]; then
    echo "the 32-bit build extracts other bytes from ${parts[0]}:"
    head -n 5 "$work/diff.txt" "$work/i386.err"
    failures=$((failures + 1))
  fi
  rm -rf "$work/native.out" "$work/i386.out"
done
# The hostile frames are past the decode budget: their pictures are refused at once.
for big in tests/data/hostile/*.bin; do
  "${host32[@]}" extract "$big" "$work/big" 'Images/*.png' 'Images/*.jpg' 2> "$work/big.err" > /dev/null || true
  if ! grep -qx "0 entries extracted, 2 failed" "$work/big.err" || [ "$(grep -c '(E_BAD_DATA)$' "$work/big.err")" != 2 ]; then
    echo "the 32-bit build did not refuse the pictures of $(basename "$big") by the decode budget:"
    head -n 5 "$work/big.err"
    failures=$((failures + 1))
  fi
done
# The budget and the tail past 5 GiB are where they should be, not merely the same in both.
"${host32[@]}" list "$work/sparse.dcm" | grep -q 'Images/PixelData.raw' || {
  echo "the 32-bit build does not list the image past 5 GiB"
  failures=$((failures + 1))
}
"${host32[@]}" extract "$work/bomb.dcm" "$work/bomb.out" Tags.txt > /dev/null 2>&1 || true
grep -q 'WARNING.*Deflated data set larger than 256 MiB: listed up to offset' "$work/bomb.out/Tags.txt" || {
  echo "the 32-bit build does not hold the inflate bomb to its budget"
  failures=$((failures + 1))
}
echo "32-bit x86 under qemu-i386: $failures failures"
[ $failures -eq 0 ]
