#!/usr/bin/env bash
# Installs what mojird needs to build, train and test, from Debian's packages.
# Run as root on Debian 12. Safe to run again. With arguments, installs those
# packages instead (for the scripts that need more, like the fuzzing compiler).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git valgrind
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev libharfbuzz-dev libeigen3-dev libpng-dev libleptonica-dev
  libcli11-dev nlohmann-json3-dev clang-format
  python3 python3-dev python3-venv python3-pip python3-pybind11 python3-pytest
  python3-numpy python3-pil python3-dask python3-distributed ocrmypdf poppler-utils
  tesseract-ocr tesseract-ocr-jpn tesseract-ocr-jpn-vert
  fonts-noto-cjk fonts-noto-cjk-extra fonts-ipafont-gothic fonts-ipafont-mincho
  fonts-ipaexfont fonts-vlgothic fonts-takao
  gimp-help-ja debian-edu-doc-ja kicad-doc-ja lilypond-doc-html-ja python3-levenshtein
)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
