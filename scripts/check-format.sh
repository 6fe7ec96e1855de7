#!/usr/bin/env bash
# Checks that every C and C++ file the repository tracks follows .clang-format.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.h' '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2> "$log"; then
  grep -oE '^[^ :]+:[0-9]+:[0-9]+: (warning|error)' "$log" | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  echo "run 'bash scripts/check-format.sh --fix' to format them" >&2
  exit 1
fi
