#!/usr/bin/env bash
# Both DLLs under Wine (a fresh WoW64 prefix) give the same listing and the same extracted bytes
# as the native plug-in, for every DICOM fixture under tests/data. Rendered pictures are encoded by
# WIC on Windows and by libpng/libjpeg-turbo natively, so their bytes, and the sizes listed for
# them, may differ: .png and .jpg entries are compared by name in the listing, PNGs by their decoded
# pixels and JPEGs by beginning with SOI and the provenance COM segment (compare_extracted.py).
# Under Wine, every size listed as exact must be the size of the extracted file.
# Each platform's build names entries, times them and flags them for its own file manager: the
# DLLs list backslashes between folders and DOS date-times (two-second steps), the native plug-in
# slashes and Unix seconds. The fixtures are copied with an even second as their time, and the
# DLLs' names are compared with their backslashes read as slashes.
set -euo pipefail
win64="$1"
win32="$2"
native="$QUORLITH_NATIVE_DIR/quorlith"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's `wine` starts its 32-bit loader whenever that is installed, for 64-bit programs too. On a
# machine whose kernel runs no 32-bit programs that loader cannot start at all: the 64-bit DLL is
# then run through the 64-bit loader, and the 32-bit one is built but cannot be run here. Wherever
# the 32-bit loader starts, the 32-bit DLL is compared as the 64-bit one is. The probe has a time
# limit: a loader started through an emulator may hang instead of failing.
wine64_loader=/usr/lib/wine/wine64
[ -x "$wine64_loader" ] || wine64_loader=wine
arches="64 32"
if ! timeout 60 /usr/lib/wine/wine --version >/dev/null 2>&1 && ! timeout 60 wine --version >/dev/null 2>&1; then
  arches="64"
  echo "NOTE: Wine's 32-bit loader does not start on this machine; the 32-bit DLL is not run here"
fi
run_wine() {
  local arch=$1
  shift
  if [ "$arch" = 64 ]; then "$wine64_loader" "$@"; else wine "$@"; fi
}
dll_dir() { if [ "$1" = 64 ]; then echo "$win64"; else echo "$win32"; fi; }
# The checks of limits run on the narrowest DLL that runs here.
narrow=${arches##* }
run_wine 64 wineboot -i >/dev/null 2>&1 || true

mapfile -t fixtures < <(find "$QUORLITH_TEST_DATA" -type f \( -name '*.dcm' -o -name '*.DCM' \) | sort)
[ ${#fixtures[@]} -gt 0 ] || { echo "no fixtures"; exit 1; }
failures=0
n=0
# Wine has no GB18030 code page (54936): as on a Windows system without it, text in that character
# set falls back to code page 1252 there. For such fixtures the Tags.txt line of the listing is
# left out, and Wine's Tags.txt must show the 1252 reading of the name instead of the native one.
wine_lacks_code_page() { case "$1" in */charsets/gb18030.dcm) return 0 ;; esac; return 1; }
# The size column of picture entries is left out of the comparison.
without_picture_sizes() { sed -E 's/^([^ ]+ [^ ]+) +[0-9]+  (.*\.(png|jpg))$/\1 -  \2/' "$1"; }
with_slashes() { without_picture_sizes "$1" | tr '\\' '/'; }
for f in "${fixtures[@]}"; do
  n=$((n + 1))
  id="f$n"
  cp "$f" "$work/$id.dcm"
  touch -d '2026-03-14 15:09:26' "$work/$id.dcm"
  "$native" list "$work/$id.dcm" > "$work/$id.native.list" 2>/dev/null || true
  rm -rf "$work/$id.native.out"
  "$native" extract "$work/$id.dcm" "$work/$id.native.out" >/dev/null 2>&1 || true
  for arch in $arches; do
    dir=$(dll_dir $arch)
    run_wine $arch "$dir/quorlith.exe" list "$work/$id.dcm" > "$work/$id.wine$arch.list" 2>/dev/null || true
    run_wine $arch "$dir/quorlith.exe" list --json "$work/$id.dcm" > "$work/$id.wine$arch.json" 2>/dev/null || true
    rm -rf "$work/$id.wine$arch.out"
    run_wine $arch "$dir/quorlith.exe" extract "$work/$id.dcm" "$work/$id.wine$arch.out" >/dev/null 2>&1 || true
    if wine_lacks_code_page "$f"; then
      if ! grep -q 'PatientName.*: Íõ^Ð¡Áú' "$work/$id.wine$arch.out/Tags.txt"; then
        echo "no code page 1252 fallback under Wine $arch-bit: $f"
        failures=$((failures + 1))
      fi
      sed -i '/  Tags.txt$/d' "$work/$id.native.list" "$work/$id.wine$arch.list"
      cp "$work/$id.wine$arch.out/Tags.txt" "$work/$id.native.out/Tags.txt"
    fi
    if ! python3 -c 'import json, sys; sys.exit(any(e["attributes"] != 32 for e in json.load(open(sys.argv[1]))))' \
        "$work/$id.wine$arch.json"; then
      echo "FileAttr other than FILE_ATTRIBUTE_ARCHIVE under Wine $arch-bit: $f"
      failures=$((failures + 1))
    fi
    if grep -q '/' "$work/$id.wine$arch.list"; then
      echo "a slash in a DLL's entry name under Wine $arch-bit: $f"
      failures=$((failures + 1))
    fi
    if ! diff <(without_picture_sizes "$work/$id.native.list") <(with_slashes "$work/$id.wine$arch.list") \
        > "$work/diff.txt"; then
      echo "listing differs under Wine $arch-bit: $f"
      head -n 10 "$work/diff.txt"
      failures=$((failures + 1))
    fi
    mkdir -p "$work/$id.native.out" "$work/$id.wine$arch.out"
    if ! python3 "$here/compare_extracted.py" "$work/$id.native.out" "$work/$id.wine$arch.out" \
        "$work/$id.wine$arch.json" > "$work/diff.txt" 2>&1; then
      echo "extracted bytes differ under Wine $arch-bit: $f"
      head -n 10 "$work/diff.txt"
      failures=$((failures + 1))
    fi
  done
done
# A file last written before 1980 has no DOS date-time: every entry of a DLL reports 0, while
# the native plug-in reports its Unix time.
cp "$QUORLITH_TEST_DATA/sample/sample.dcm" "$work/old.dcm"
touch -d '1975-06-01 12:00:01' "$work/old.dcm"
"$native" list "$work/old.dcm" > "$work/old.native.list"
run_wine $narrow "$(dll_dir $narrow)/quorlith.exe" list "$work/old.dcm" > "$work/old.wine.list"
if grep -v -q '^1980-00-00 00:00:00 ' "$work/old.wine.list"; then
  echo "a time before 1980 was reported by the $narrow-bit DLL"
  failures=$((failures + 1))
fi
if grep -v -q '^1975-06-01 12:00:01 ' "$work/old.native.list"; then
  echo "the native plug-in did not report a time before 1980 to the second"
  failures=$((failures + 1))
fi

# Small files whose frame is past the decode budget: the DLL lists them with estimated picture
# sizes and refuses to make the picture at once with E_BAD_DATA, as the native plug-in does
# (tests/e2e/cli.sh), and the host lives on.
for big in "$QUORLITH_TEST_DATA"/hostile/*.bin; do
  run_wine $narrow "$(dll_dir $narrow)/quorlith.exe" list "$big" > "$work/big.list" 2> "$work/big.err" || true
  if ! grep -q 'Images\\Frame_0001.png' "$work/big.list"; then
    echo "the $narrow-bit DLL did not list the pictures of $(basename "$big"):"
    head -n 5 "$work/big.err"
    failures=$((failures + 1))
  fi
  rm -rf "$work/big.out"
  run_wine $narrow "$(dll_dir $narrow)/quorlith.exe" extract "$big" "$work/big.out" 'Images\Frame_0001.png' \
    2> "$work/big.err" || true
  sed -i 's/\r$//' "$work/big.err"  # a Windows program ends its lines with CR LF
  if ! grep -q 'E_BAD_DATA' "$work/big.err" || ! grep -qx '0 entries extracted, 1 failed' "$work/big.err"; then
    echo "the $narrow-bit DLL did not refuse the picture of $(basename "$big") by the decode budget:"
    head -n 5 "$work/big.err"
    failures=$((failures + 1))
  fi
done

# An inflate bomb: 2 MB of deflated data set that inflates to 2 GiB. Every build inflates the same
# 256 MiB of it and lists them, saying where the listing stops.
python3 "$here/make_inflate_bomb.py" "$work/bomb.dcm"
# A file of over 5 GiB whose bulk is two holes: the DLLs list it as the native build does and
# extract the image that lies past 5 GiB.
python3 "$here/make_sparse_big.py" "$work/sparse.dcm"
for big in bomb sparse; do
  touch -d '2026-03-14 15:09:26' "$work/$big.dcm"
  "$native" list "$work/$big.dcm" > "$work/$big.native.list" 2> "$work/$big.native.err" || true
  rm -rf "$work/$big.native.out"
  "$native" extract "$work/$big.dcm" "$work/$big.native.out" Tags.txt 'Images\PixelData.raw' >/dev/null 2>&1 || true
  for arch in $arches; do
    run_wine $arch "$(dll_dir $arch)/quorlith.exe" list "$work/$big.dcm" > "$work/$big.wine.list" 2> "$work/$big.err" || true
    if ! diff <(without_picture_sizes "$work/$big.native.list") <(with_slashes "$work/$big.wine.list") \
        > "$work/diff.txt" || [ ! -s "$work/$big.wine.list" ]; then
      echo "the $arch-bit DLL does not list $big.dcm as the native build does:"
      head -n 5 "$work/diff.txt" "$work/$big.err"
      failures=$((failures + 1))
    fi
    rm -rf "$work/$big.wine.out"
    run_wine $arch "$(dll_dir $arch)/quorlith.exe" extract "$work/$big.dcm" "$work/$big.wine.out" Tags.txt \
      'Images\PixelData.raw' >/dev/null 2>&1 || true
    if ! diff -r "$work/$big.native.out" "$work/$big.wine.out" > "$work/diff.txt"; then
      echo "the $arch-bit DLL extracts other bytes from $big.dcm:"
      head -n 5 "$work/diff.txt"
      failures=$((failures + 1))
    fi
  done
done
if ! grep -q 'WARNING.*Deflated data set larger than 256 MiB: listed up to offset' "$work/bomb.native.out/Tags.txt" ||
    ! grep -q 'Images/PixelData.raw' "$work/sparse.native.list"; then
  echo "the inflate budget or the sparse file's tail is not in the native listing"
  failures=$((failures + 1))
fi

# A patient CD: the DICOMDIR's Patients\ tree lists the same files with the same sizes and times,
# and extracts the same bytes, natively and in each DLL.
cp -r "$QUORLITH_TEST_DATA/dicomdir/media" "$work/cd"
find "$work/cd" -exec touch -d '2026-03-14 15:09:26' {} +
"$native" list "$work/cd/DICOMDIR" > "$work/cd.native.list"
"$native" extract "$work/cd/DICOMDIR" "$work/cd.native.out" 'Patients*' >/dev/null
for arch in $arches; do
  dir=$(dll_dir $arch)
  run_wine $arch "$dir/quorlith.exe" list "$work/cd/DICOMDIR" 2>/dev/null | tr -d '\r' > "$work/cd.wine.list" || true
  if ! diff <(with_slashes "$work/cd.native.list") <(with_slashes "$work/cd.wine.list") > "$work/diff.txt"; then
    echo "the $arch-bit DLL lists another DICOMDIR tree:"
    head -n 5 "$work/diff.txt"
    failures=$((failures + 1))
  fi
  rm -rf "$work/cd.wine.out"
  run_wine $arch "$dir/quorlith.exe" extract "$work/cd/DICOMDIR" "$work/cd.wine.out" 'Patients*' >/dev/null 2>&1 || true
  if ! diff -r "$work/cd.native.out" "$work/cd.wine.out" > "$work/diff.txt"; then
    echo "the $arch-bit DLL extracts other bytes from the DICOMDIR tree:"
    head -n 5 "$work/diff.txt"
    failures=$((failures + 1))
  fi
done

echo "$n fixtures compared, $failures differences"
[ $failures -eq 0 ]
