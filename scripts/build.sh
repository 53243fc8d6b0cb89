#!/usr/bin/env bash
# Configures and builds the development build in build/ (Ninja, all cores unless TARNWICK_JOBS says).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "${TARNWICK_JOBS:-$(nproc)}"
