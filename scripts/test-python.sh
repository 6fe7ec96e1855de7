#!/usr/bin/env bash
# The Python package: a virtual environment over Debian's Python (its numpy, Pillow,
# Dask and OCRmyPDF), pip install of python/ without downloads, then pytest.
# Uses the command line in build/ and the quick dictionary, making them when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
if [ ! -x build/tools/cli/mojird ] || [ ! -x build/tools/train/mojird-train ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs" --target mojird_cli mojird_train_cli
fi
data=${MOJIRD_TEST_DATA_DIR:-build/dict/quick}
if [ ! -f "$data/jpprint2.dat" ]; then
  build/tools/train/mojird-train build --out "$data" --config quick -j "$jobs" --quiet
fi

venv=${MOJIRD_VENV:-build-python/venv}
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
MOJIRD_PYTHON_JOBS=$jobs "$venv/bin/pip" install --no-build-isolation --no-index --quiet ./python
MOJIRD_TEST_DATA_DIR=$(realpath "$data") MOJIRD_CLI=$(realpath build/tools/cli/mojird) \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests "$@"
