#!/usr/bin/env bash
# cmake --install puts the Linux plug-in under both names Double Commander looks for, the
# command-line host and its man page under a prefix; the installed host opens the sample through
# the installed plug-in.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(dirname "$(find "$prefix" -name Quorlith.wcx64 | head -n 1)")
for f in "$lib/Quorlith.wcx" "$lib/Quorlith.wcx64" "$prefix/bin/quorlith" "$prefix/share/man/man1/quorlith.1"; do
  test -f "$f" || { echo "not installed: $f"; exit 1; }
done
file "$lib/Quorlith.wcx" | grep -q 'ELF.*shared object'
bash "$here/dll_tables.sh" "$lib/Quorlith.wcx" "$lib/Quorlith.wcx64"
"$prefix/bin/quorlith" --plugin "$lib/Quorlith.wcx" list "$QUORLITH_TEST_DATA/sample/sample.dcm" | grep -q 'Tags.txt'
echo ok
