#!/usr/bin/env bash
# Renders the example images in this folder from IPAex Gothic (an allowed font):
# single characters in chars/, vertical forms in vertical/, and a line of text
# (line.png) with the box of each character in line.boxes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
"$build/tools/examples/mojird_make_examples" "$here" ipaexgothic
