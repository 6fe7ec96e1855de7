#!/usr/bin/env bash
# Recognizes the example characters with a dictionary and checks each answer
# against the code in its file name; the line of text must read back whole.
#   scripts/check-examples.sh DICT_DIR [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dict="$1"
build="${2:-build}"
mojird="$build/tools/cli/mojird"
passed=0
failed=0
# True when two characters are identical by design (data/lookalikes.tsv).
lookalike() {
  awk -F'\t' -v a="$1" -v b="$2" '($1 == a && $2 == b) || ($1 == b && $2 == a) { found = 1 } END { exit !found }' \
    data/lookalikes.tsv
}
check() {  # image, expected code, options
  local got expected
  got=$("$mojird" recognize --data "$dict" --format tsv --top 1 "${@:3}" "$1" | cut -f3,4)
  expected=$(printf "\\u${2#U+}")
  expected=$(printf "$expected")
  if [ "${got#*$'\t'}" = "$2" ] || lookalike "$expected" "${got%%$'\t'*}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "example $1: expected $2, got $got"
  fi
}
for image in examples/chars/*.png; do
  code=$(basename "$image" .png | sed 's/^[0-9]*-//')
  check "$image" "$code" --mode 9
done
for image in examples/vertical/*.png; do
  code=$(basename "$image" .png | sed 's/^[0-9]*-//')
  check "$image" "$code" --vertical
done
line=""
while read -r box; do
  line+=$("$mojird" recognize --data "$dict" --format tsv --top 1 --box "$box" examples/line.png | cut -f3)
done < examples/line.boxes
if [ "$line" = "日本語の文字を読む" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "line read as $line"; fi
echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
