#!/usr/bin/env bash
# The main job: installs what is needed, builds, then lists and extracts a DICOM file through the
# plug-in exactly as the file manager drives it. Usage: scripts/run.sh [FILE.dcm]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux >/dev/null
file="${1:-tests/data/sample/sample.dcm}"
out="build/run/$(basename "$file").contents"
rm -rf "$out"
mkdir -p build/run
echo "== quorlith list $file"
build/linux/quorlith list "$file"
echo "== quorlith extract $file $out"
build/linux/quorlith extract "$file" "$out"
echo "== extracted files"
find "$out" -type f | sort
if [ -f "$out/Tags.txt" ]; then
  echo "== $out/Tags.txt (first 40 lines)"
  head -n 40 "$out/Tags.txt"
fi
