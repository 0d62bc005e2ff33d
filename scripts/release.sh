#!/usr/bin/env bash
# Makes dist/Quorlith-<version>.zip: both DLLs side by side, the install file the file manager
# reads when the zip is opened, and the user readme.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(Quorlith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash scripts/build.sh win64 win32 >/dev/null
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build/win32/Quorlith.wcx build/win64/Quorlith.wcx64 "$stage/"
cp packaging/pluginst.inf packaging/readme.txt "$stage/"
# The file manager reads these as Windows text.
sed -i 's/\r\?$/\r/' "$stage/pluginst.inf" "$stage/readme.txt"
mkdir -p dist
rm -f "dist/Quorlith-$version.zip"
(cd "$stage" && zip -q -X "$OLDPWD/dist/Quorlith-$version.zip" Quorlith.wcx Quorlith.wcx64 pluginst.inf readme.txt)
echo "dist/Quorlith-$version.zip"
