#!/usr/bin/env bash
# Builds the 32-bit Windows DLL with MinGW-w64 and runs its tests under Wine,
# including the byte-for-byte comparison with the Linux build in ./build.
# Run as root on Debian 12, after the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for p in g++-mingw-w64-i686 wine wine32:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# A prefix of our own, with its server started before the tests and stopped after.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/mojird-wine.XXXXXX)
export WINEARCH=win32 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# A persistent server first, so the prefix set-up and every test share it.
wineserver -p
wineboot -i >/dev/null 2>&1

jobs=$(nproc)
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOJIRD_BUILD_TOOLS=OFF -DMOJIRD_BUILD_BENCH=OFF \
  -DMOJIRD_LINUX_RECORDER="$PWD/build/tests/mojird_record_results"
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure
