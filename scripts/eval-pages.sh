#!/usr/bin/env bash
# Measures page reading on rendered pages in the held-out font: mojird read
# (once the command line has it) beside Tesseract 5, character error rate and
# seconds per page on one core, as a Markdown table in BUILD_DIR/eval-pages.
# A measurement, not a test: it takes minutes and its figures vary.
#   scripts/eval-pages.sh [BUILD_DIR] [options of scripts/eval-pages.py]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ $# -gt 0 ] && shift
targets=(mojird_pagegen_cli)
[ -d tools/cli ] && targets+=(mojird_cli)
cmake --build "$build" -j 6 --target "${targets[@]}" > /dev/null
exec /usr/bin/python3 scripts/eval-pages.py --build "$build" --out "$build/eval-pages" "$@"
