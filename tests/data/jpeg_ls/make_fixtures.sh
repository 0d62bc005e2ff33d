#!/usr/bin/env bash
# Makes the JPEG-LS test streams in this folder (run from anywhere):
#  - *.jls: CharLS's encoder (libcharls-dev) through tools/fixtures/jpeg_ls, one stream per option;
#    the tests decode each with CharLS at test time for the expected samples.
#  - dicom_*.jls with dicom_*.raw: small DICOM images made with dcmtk's dump2dcm, compressed by dcmtk's
#    dcmcjpls or GDCM's gdcmconv --jpegls; the .jls is the frame's stream, the .raw the native pixel
#    data after dcmtk's dcmdjpls.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -Wall -Wextra -o "$work/make_jpeg_ls_fixtures" "$root/tools/fixtures/jpeg_ls/make_jpeg_ls_fixtures.cpp" -lcharls
"$work/make_jpeg_ls_fixtures" "$here"

python3 "$here/make_dicom_fixtures.py" "$here" "$work"
