#!/usr/bin/env bash
# Sets up, builds and runs every test of mojird. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
bash scripts/check-format.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
# A dictionary trained from the fonts in the reduced configuration: the page
# reader's tests read with it, and it reads the example characters back.
if [ ! -f build/dict/quick/jpprint2.dat ]; then
  build/tools/train/mojird-train build --out build/dict/quick --config quick -j "$jobs" --quiet
fi
ctest --test-dir build --output-on-failure -j "$jobs"

bash scripts/check-examples.sh build/dict/quick build
# The Python package in a virtual environment, with Dask and the OCRmyPDF plugin.
bash scripts/test-python.sh
# Installed into a fresh prefix that is then moved, with that dictionary only.
bash scripts/test-install.sh build build/dict/quick

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a short fixed time.
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh 20

# The 32-bit Windows DLL under Wine, compared byte for byte with this build.
bash scripts/test-windows.sh
