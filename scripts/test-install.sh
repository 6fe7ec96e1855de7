#!/usr/bin/env bash
# Installs into a fresh prefix with a trained dictionary, takes the dictionary
# away from everywhere but the prefix, moves the prefix, and reads an example
# with the installed command line; the installed trainer runs too.
#   scripts/test-install.sh BUILD_DIR DICT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dict=${2:-build/dict/quick}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$dict" "$work/dict"
MOJIRD_INSTALL_DICTIONARY="$work/dict" cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
rm -rf "$work/dict"
mv "$work/prefix" "$work/moved"  # the lookup is relative to the program, not to the prefix it was built for
bin="$work/moved/bin"

fail() { echo "install test: $*" >&2; exit 1; }
[ -f "$work/moved/share/mojird/jpprint.dat" ] || fail "no dictionary under share/mojird"
[ -f "$work/moved/share/mojird/classes.tsv" ] || fail "no class table under share/mojird"
out=$(env -u MOJIRD_DATA_DIR "$bin/mojird" recognize --format tsv --top 1 examples/chars/00-U+3042.png) ||
  fail "the installed mojird cannot read an example"
case "$out" in *$'\tU+3042\t'*) ;; *) fail "read as: $out" ;; esac
env -u MOJIRD_DATA_DIR "$bin/mojird" info | grep -q "Dictionary folder: $work/moved/bin/../share/mojird" ||
  fail "mojird info does not name the installed dictionary"
env -u MOJIRD_DATA_DIR "$bin/mojird" info | grep -q "every file matches" || fail "the manifest does not match"
"$bin/mojird-train" --version | grep -q "mojird-train" || fail "mojird-train is not installed"
echo "install test: passed"
