#!/usr/bin/env bash
# Runs page tests in headless Chromium against the service of the given build folder.
#   tests/e2e/run.sh BUILD_DIR              every test file
#   tests/e2e/run.sh BUILD_DIR FILE...      these files
#   tests/e2e/run.sh BUILD_DIR --packages   only install the npm packages when they are missing
set -euo pipefail
cd "$(dirname "$0")"
build=$1
shift
[ -d node_modules/playwright-core ] && [ -d node_modules/axe-core ] || npm ci --no-audit --no-fund --loglevel=error >/dev/null
[ "${1:-}" = --packages ] && exit 0
TARNWICK_BUILD_DIR="$build" exec node --test "$@"
