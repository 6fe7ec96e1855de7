#!/usr/bin/env bash
# Reads the example pages (examples/pages) with `mojird read` and compares each
# with its ground truth: the character error rate after NFKC with whitespace
# removed. Skips quietly while the command line has no read command.
#   scripts/read-example-pages.sh [DICT_DIR] [BUILD_DIR] [--check]
# --check: a non-zero status unless every page reads back exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
dict="${1:-}"
build="${2:-build}"
check=0
[ "${3:-}" = "--check" ] && check=1
mojird="$build/tools/cli/mojird"
if ! "$mojird" read --help > /dev/null 2>&1; then
  echo "example pages: $mojird has no read command yet, skipped"
  exit 0
fi
data=()
[ -n "$dict" ] && data=(--data "$dict")
failed=0
for page in examples/pages/horizontal examples/pages/vertical; do
  got=$(mktemp)
  "$mojird" read "${data[@]}" "$page.png" > "$got"
  echo "== $page.png"
  cat "$got"
  read -r errors length rate < <(/usr/bin/python3 scripts/cer.py "$page.txt" "$got")
  echo "-- $errors errors in $length characters (CER $rate)"
  [ "$errors" -eq 0 ] || failed=$((failed + 1))
  rm -f "$got"
done
[ "$check" -eq 0 ] || [ "$failed" -eq 0 ]
