#!/usr/bin/env bash
# The host lists, tests and extracts the bundled sample through the native plug-in, and reports
# a file that is not DICOM with a non-zero status and one line.
set -euo pipefail
bin="$QUORLITH_NATIVE_DIR/quorlith"
sample="$QUORLITH_TEST_DATA/sample/sample.dcm"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" list "$sample" > "$work/list.txt"
"$bin" test "$sample"
"$bin" extract "$sample" "$work/out"
echo "not dicom" > "$work/plain.txt"
if "$bin" list "$work/plain.txt" 2> "$work/err.txt"; then echo "a text file was listed"; exit 1; fi
grep -q "E_UNKNOWN_FORMAT" "$work/err.txt"
if "$bin" list "$work/missing.dcm" 2> "$work/err.txt"; then echo "a missing file was listed"; exit 1; fi
grep -q "no such file" "$work/err.txt"
echo ok
