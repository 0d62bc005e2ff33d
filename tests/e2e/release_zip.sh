#!/usr/bin/env bash
# The release zip: both DLLs, the install file with its keys, the readme; version resources in
# both DLLs.
set -euo pipefail
cd "$(dirname "$0")/../.."
zip=$(bash scripts/release.sh | tail -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
[ "$(cd "$work" && ls | sort | tr '\n' ' ')" = "Quorlith.wcx Quorlith.wcx64 pluginst.inf readme.txt " ]
inf="$work/pluginst.inf"
grep -q '^\[plugininstall\]' "$inf"
for key in 'description=.\+' 'type=wcx' 'file=Quorlith.wcx' 'defaultdir=Quorlith' 'defaultextension=dcm'; do
  grep -q "^$key"$'\r'"\?$" "$inf" || { echo "pluginst.inf lacks $key"; exit 1; }
done
file "$work/Quorlith.wcx" | grep -q 'PE32 executable (DLL).*Intel 80386'
file "$work/Quorlith.wcx64" | grep -q 'PE32+ executable (DLL).*x86-64'
version=$(sed -n 's/^project(Quorlith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for dll in "$work/Quorlith.wcx" "$work/Quorlith.wcx64"; do
  strings -e l "$dll" > "$work/strings.txt"
  for s in ProductName Quorlith FileVersion "$version" FileDescription; do
    grep -q "$s" "$work/strings.txt" || { echo "$dll has no $s in its version resource"; exit 1; }
  done
done
echo ok
