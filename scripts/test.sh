#!/usr/bin/env bash
# Every test: installs what is needed, builds the Linux (64- and 32-bit x86), Windows (64- and
# 32-bit) and sanitizer configurations, runs the unit tests natively and under the sanitizers, the
# end-to-end comparison of both DLLs under Wine with the native plug-in, the 32-bit x86 build's
# unit tests and large inputs under qemu-i386, and the fuzz targets. The fuzz
# build (clang, AddressSanitizer and UndefinedBehaviorSanitizer) also builds the unit tests, which
# run there under the sanitizers; the asan preset does the same without the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux win64 win32 linux32 fuzz
jobs=$(nproc)
echo "== unit and end-to-end tests (native, Wine)"
ctest --test-dir build/linux --output-on-failure -j "$jobs"
echo "== the 32-bit x86 build under qemu-i386: unit tests, large and hostile inputs"
bash tests/e2e/qemu_i386.sh build/linux32 build/linux
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -LE e2e
# Eleven targets: 40 seconds of fresh fuzzing each keeps the whole run well inside its hour on a
# cold two-core machine; scripts/fuzz.sh alone fuzzes longer.
echo "== fuzz targets: every corpus replayed, then 40 seconds of fresh fuzzing each"
bash scripts/fuzz.sh 40
