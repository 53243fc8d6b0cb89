#!/usr/bin/env bash
# Sets up, builds and starts Tarnwick in web mode; the address is printed on the console.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/tarnwick "$@"
