#!/usr/bin/env bash
# Runs the page tests in headless Chromium against the service of the given build folder.
#   tests/e2e/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")"
[ -d node_modules/playwright-core ] && [ -d node_modules/axe-core ] || npm ci --no-audit --no-fund --loglevel=error >/dev/null
TARNWICK_BUILD_DIR="$1" exec node --test
