#!/usr/bin/env bash
# Builds the fuzz preset, replays every target's committed corpus, then fuzzes each target for
# SECONDS (default 60). New findings stop the run with the crashing input in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(plugin load_listing lazy_load rle lossless_jpeg jpeg_ls jpeg2000 ht_block jpeg_dct inflate)
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  corpus="fuzz/corpus/$t"
  work="build/fuzz/work/$t"
  mkdir -p "$corpus" "$work"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  echo "== $t: replaying $(ls "$corpus" | wc -l) corpus inputs, then fuzzing ${seconds}s"
  "build/fuzz/fuzz_$t" -runs=0 "${dict[@]}" "$corpus"
  "build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=262144 \
    -artifact_prefix=build/fuzz/findings/"$t"- -print_final_stats=1 "${dict[@]}" "$work" "$corpus" 2>&1 |
    grep -E '^(#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)' || true
  if ls build/fuzz/findings/"$t"-* >/dev/null 2>&1; then
    echo "fuzz_$t found a failing input:"; ls build/fuzz/findings/"$t"-*; exit 1
  fi
done
