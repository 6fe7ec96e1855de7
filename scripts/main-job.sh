#!/usr/bin/env bash
# Sets up mojird on Debian 12 (as root), builds it, trains the default dictionary
# on first use and recognizes the example characters.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

dict=build/dict/default
if [ ! -f "$dict/jpprint2.dat" ]; then
  echo "Training the default dictionary into $dict (first use only)..."
  jobs=$(nproc)
  build/tools/train/mojird-train build --out "$dict.tmp" -j "$jobs"
  rm -rf "$dict"
  mv "$dict.tmp" "$dict"
fi

# The page reader's optional character n-gram model, beside the dictionary.
if [ ! -f "$dict/ngram.tsv" ]; then
  /usr/bin/python3 scripts/build-ngram.py "$dict/ngram.tsv.tmp"
  mv "$dict/ngram.tsv.tmp" "$dict/ngram.tsv"
fi

build/tools/cli/mojird info --data "$dict"
echo
build/tools/cli/mojird recognize --data "$dict" --mode 9 --top 3 examples/chars/*.png
echo
# The vertical forms and the text line, cut into characters by its boxes.
build/tools/cli/mojird recognize --data "$dict" --vertical --top 3 examples/vertical/*.png
while read -r box; do
  build/tools/cli/mojird recognize --data "$dict" --top 1 --format tsv --box "$box" examples/line.png
done < examples/line.boxes | cut -f3 | tr -d '\n'
echo
echo
# Whole pages: a horizontal and a vertical one, read into text in reading order
# and held against their ground truth.
bash scripts/read-example-pages.sh "$dict" build
