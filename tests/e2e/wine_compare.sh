#!/usr/bin/env bash
# Both DLLs under Wine (a fresh WoW64 prefix) give the same listing and the same extracted bytes
# as the native plug-in, for every DICOM fixture under tests/data.
set -euo pipefail
win64="$1"
win32="$2"
native="$QUORLITH_NATIVE_DIR/quorlith"
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true

mapfile -t fixtures < <(find "$QUORLITH_TEST_DATA" -type f \( -name '*.dcm' -o -name '*.DCM' \) | sort)
[ ${#fixtures[@]} -gt 0 ] || { echo "no fixtures"; exit 1; }
failures=0
n=0
for f in "${fixtures[@]}"; do
  n=$((n + 1))
  id="f$n"
  cp "$f" "$work/$id.dcm"
  "$native" list "$work/$id.dcm" > "$work/$id.native.list" 2>/dev/null || true
  rm -rf "$work/$id.native.out"
  "$native" extract "$work/$id.dcm" "$work/$id.native.out" >/dev/null 2>&1 || true
  for arch in 64 32; do
    dir=$([ $arch = 64 ] && echo "$win64" || echo "$win32")
    wine "$dir/quorlith.exe" list "$work/$id.dcm" > "$work/$id.wine$arch.list" 2>/dev/null || true
    rm -rf "$work/$id.wine$arch.out"
    wine "$dir/quorlith.exe" extract "$work/$id.dcm" "$work/$id.wine$arch.out" >/dev/null 2>&1 || true
    if ! cmp -s "$work/$id.native.list" "$work/$id.wine$arch.list"; then
      echo "listing differs under Wine $arch-bit: $f"
      diff "$work/$id.native.list" "$work/$id.wine$arch.list" | head -n 10 || true
      failures=$((failures + 1))
    fi
    if ! diff -r "$work/$id.native.out" "$work/$id.wine$arch.out" > "$work/diff.txt" 2>&1; then
      echo "extracted bytes differ under Wine $arch-bit: $f"
      head -n 10 "$work/diff.txt"
      failures=$((failures + 1))
    fi
  done
done
echo "$n fixtures compared, $failures differences"
[ $failures -eq 0 ]
