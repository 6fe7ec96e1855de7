#!/usr/bin/env bash
# Sets up, builds and runs every test of mojird. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The 32-bit Windows DLL under Wine, compared byte for byte with this build.
bash scripts/test-windows.sh
