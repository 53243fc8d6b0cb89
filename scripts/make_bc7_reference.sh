#!/usr/bin/env bash
# Regenerates unpack/tests/fixtures/bc7_reference.bin with Mesa's software renderer as the
# reference BC7 decoder (headless, no display needed). Commit the file it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 unpack/tools/bc7_reference.cpp -o "$work/bc7_reference" -lEGL -lGL
LIBGL_ALWAYS_SOFTWARE=1 "$work/bc7_reference" unpack/tests/fixtures/bc7_reference.bin
