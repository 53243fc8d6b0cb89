#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests and the page and window tests in the
# development build, then the C++ tests again under AddressSanitizer with UndefinedBehavior-
# Sanitizer and under ThreadSanitizer, then the Windows build and its tests under Wine. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f tests/e2e/package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
jobs=$(nproc)

bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs"

sanitized() {  # build folder, sanitizers, extra flags
  local dir=$1 sanitize=$2 flags=$3
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitize" \
      -DTARNWICK_WINDOW=OFF -DTARNWICK_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -L unit --output-on-failure -j "$jobs"
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
sanitized build-asan address,undefined "-fno-sanitize-recover=undefined"
echo "== ThreadSanitizer"
sanitized build-tsan thread ""
echo "== Debian package"
bash tests/package/deb_test.sh
echo "== Windows build under Wine"
bash scripts/test-windows.sh
