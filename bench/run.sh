#!/usr/bin/env bash
# Builds the benchmark preset and runs every benchmark program; each prints our time, the peer's
# time on the same input, and the ratio (ours / peer, lower is better).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
for program in $(find build/bench/bench -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $program"
  "$program" "$@"
done
