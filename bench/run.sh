#!/usr/bin/env bash
# Builds the benchmark preset and runs the one benchmark program, build/bench/quorlith_bench: our
# code and the peer (GDCM, CharLS, OpenJPEG on one thread, zlib, dcmtk's dcmdump and dcmj2pnm) on
# the same inputs in one run, ending with every ratio ours / peer (lower is better) against its
# subject's target. Arguments go to the program, for example
#   bash bench/run.sh --benchmark_filter='Inflate|JpegLs'
# A full run takes several minutes and writes a 2 GiB file in the temporary folder for a while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/quorlith_bench "$@"
