#!/usr/bin/env bash
# Sets up, builds and runs every test, in stages: the C++ tests and the page and window tests in
# the development build, then the C++ tests again under AddressSanitizer with UndefinedBehavior-
# Sanitizer and under ThreadSanitizer, then the Debian package, then the Windows build and its
# tests under Wine. Every stage runs, whatever an earlier one gave; the end shows each stage's
# result, and any failure or sanitizer report fails the run.
#
# The tests run in a network namespace of their own (see scripts/private-net.sh), so programs
# that hold ports 5000-5009 on this machine do not disturb them. Where no such namespace can be
# made and one of those ports is taken, the tests that need the whole range (CTest label
# "ports") are skipped, and the reason is printed.
#
#   bash scripts/test.sh                  every stage
#   bash scripts/test.sh tests windows    only these (setup build tests asan tsan deb windows)
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/private-net.sh
jobs=${TARNWICK_JOBS:-$(nproc)}  # TARNWICK_JOBS: fewer, on a shared machine

wanted=" ${*:-setup build tests asan tsan deb windows} "
for key in "$@"; do
  case " setup build tests asan tsan deb windows " in
    *" $key "*) ;;
    *) echo "usage: $0 [setup|build|tests|asan|tsan|deb|windows]..." >&2; exit 2 ;;
  esac
done

results=()
failed=0
stage() {  # key, name, command...
  local key=$1 name=$2 start=$SECONDS
  shift 2
  case "$wanted" in *" $key "*) ;; *) return 0 ;; esac
  echo "== $name"
  if "$@"; then
    results+=("passed   $name ($((SECONDS - start)) s)")
  else
    results+=("FAILED   $name ($((SECONDS - start)) s)")
    failed=1
    return 1
  fi
}
not_run() {  # key, name, reason
  case "$wanted" in *" $1 "*) ;; *) return 0 ;; esac
  echo "== $2: not run, $3"
  results+=("not run  $2 ($3)")
  failed=1
}

net_reason=$(private_net_unavailable) || net_reason=""
# ctest with the given arguments, in a private network when one can be made.
run_ctest() {
  if [ -z "$net_reason" ]; then
    in_private_net ctest "$@"
    return
  fi
  local held
  held=$(held_service_ports)
  if [ -z "$held" ]; then
    ctest "$@"
    return
  fi
  echo "test: skipping the tests that need ports 5000-5009 (taken: $held): $net_reason"
  ctest "$@" -LE '^ports$'
}

setup() {
  bash scripts/setup.sh || return
  if [ -f tests/e2e/package-lock.json ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

sanitized() {  # build folder, sanitizers, extra flags
  local dir=$1 sanitize=$2 flags=$3
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitize" \
      -DTARNWICK_WINDOW=OFF -DTARNWICK_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null || return
  fi
  cmake --build "$dir" -j "$jobs" || return
  run_ctest --test-dir "$dir" -L unit --output-on-failure -j "$jobs"
}

stage setup "setup" setup
if stage build "build" bash scripts/build.sh; then
  stage tests "tests" run_ctest --test-dir build --output-on-failure -j "$jobs"
else
  not_run tests "tests" "the build failed"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1
stage asan "AddressSanitizer + UndefinedBehaviorSanitizer" sanitized build-asan address,undefined \
  "-fno-sanitize-recover=undefined"
stage tsan "ThreadSanitizer" sanitized build-tsan thread ""
stage deb "Debian package" bash tests/package/deb_test.sh
# Builds outside (it may fetch packages) and tests in a private network by itself.
stage windows "Windows build under Wine" bash scripts/test-windows.sh

echo "== results"
printf '%s\n' "${results[@]}"
exit "$failed"
