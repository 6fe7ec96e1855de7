#!/usr/bin/env bash
# Renders the example pages from their text (*.in.txt) in IPAex Gothic at 300 dpi:
# each page's image, its ground truth (lines in reading order, a blank line
# between blocks) and the box of every character.
#   examples/pages/make-pages.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pagegen="$build/tools/pagegen/mojird-pagegen"
common=(--font ipaexgothic --dpi 300 --pt 10.5 --margin 6)
"$pagegen" "${common[@]}" --text "$here/horizontal.in.txt" --out "$here/horizontal" \
  --direction horizontal --paper 110x62
"$pagegen" "${common[@]}" --text "$here/vertical.in.txt" --out "$here/vertical" \
  --direction vertical --paper 72x80
