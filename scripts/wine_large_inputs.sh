#!/usr/bin/env bash
# Finds the inputs of the given corpora (default: the plug-in's fuzz corpora, committed and grown)
# that need more than LIMIT MiB (default 512) of address space to be tested entry by entry, by
# testing each with the native host under that limit, then runs the 32-bit DLL under Wine on each
# of them: it must test the entries or refuse them with an error code, never end abnormally.
# Needs build/linux and build/win32.
# Usage: scripts/wine_large_inputs.sh [LIMIT_MB] [CORPUS_DIR...]
set -euo pipefail
cd "$(dirname "$0")/.."
limit="${1:-512}"
shift || true
corpora=("$@")
[ ${#corpora[@]} -gt 0 ] || corpora=(fuzz/corpus/plugin build/fuzz/work/plugin)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true

large=()
scanned=0
for dir in "${corpora[@]}"; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    scanned=$((scanned + 1))
    if (ulimit -v $((limit * 1024)) && build/linux/quorlith test "$f") > /dev/null 2> "$work/native.err"; then
      continue
    fi
    if grep -q 'E_NO_MEMORY' "$work/native.err"; then large+=("$f"); fi
  done
done
echo "$scanned inputs replayed, ${#large[@]} need more than $limit MiB"

failures=0
for f in "${large[@]}"; do
  cp "$f" "$work/input.dcm"
  rc=0
  wine build/win32/quorlith.exe test "$work/input.dcm" > "$work/out" 2> "$work/err" || rc=$?
  if [ "$rc" -gt 1 ] || grep -qiE 'unhandled|exception|page fault' "$work/err"; then
    echo "the 32-bit DLL ended abnormally on $f (exit $rc):"; head -n 5 "$work/err"
    failures=$((failures + 1))
  else
    echo "$(basename "$f"): $(tail -n 1 "$work/err")"
  fi
done
[ "$failures" -eq 0 ]
