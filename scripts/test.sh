#!/usr/bin/env bash
# Sets up, builds and runs every test (CTest: the C++ tests and the page tests in Chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f tests/e2e/package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
