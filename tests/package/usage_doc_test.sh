#!/usr/bin/env bash
# docs/unpacker.md shows exactly what `tarnwick-unpack --help` prints; -h and help print the
# same; --version names the version of CMakeLists.txt.
# usage: usage_doc_test.sh UNPACKER SOURCE_DIR
set -uo pipefail
tool=$1 src=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$tool" --help >"$tmp/help" || { echo "FAIL --help: status $?"; fail=1; }
for arg in -h help; do
  "$tool" "$arg" >"$tmp/$arg" || { echo "FAIL $arg: status $?"; fail=1; }
  cmp -s "$tmp/help" "$tmp/$arg" || { echo "FAIL $arg prints other text than --help"; fail=1; }
done
# The first text block after "## Usage".
awk '/^## Usage/ {u=1} u && /^```text$/ {b=1; next} b && /^```$/ {exit} b' "$src/docs/unpacker.md" >"$tmp/doc"
diff -u "$tmp/doc" "$tmp/help" || { echo "FAIL docs/unpacker.md and --help differ"; fail=1; }
version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
got=$("$tool" --version)
[ "$got" = "tarnwick-unpack $version" ] || { echo "FAIL --version: $got"; fail=1; }
[ $fail = 0 ] && echo "ok   usage, docs/unpacker.md and --version agree"
exit $fail
