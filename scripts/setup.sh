#!/usr/bin/env bash
# Installs everything Quorlith needs on a Debian 12 machine: compilers for the
# three targets and the i386 build run under qemu-i386 (with its i386 libraries), Wine (64-bit and WoW64), test and benchmark libraries, the
# POSIX platform libraries, the peer tools used as test oracles, and Double Commander with a
# virtual X server to drive it in the end-to-end tests.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 zip unzip file
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386
  libgtest-dev libgmock-dev libbenchmark-dev libgdcm-dev libdcmtk-dev
  libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev zlib1g-dev libcharls-dev libdeflate-dev
  dcmtk libgdcm-tools libopenjp2-tools libjpeg-turbo-progs grokj2k-tools
  doublecmd-gtk xvfb xdotool xclip time bc
  qemu-user g++-multilib python3-pydicom python3-numpy ccache
  libpng-dev:i386 libjpeg62-turbo-dev:i386 libopenjp2-7-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386 libcharls-dev:i386 libgtest-dev:i386 libgmock-dev:i386
)

need=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need=(update)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
