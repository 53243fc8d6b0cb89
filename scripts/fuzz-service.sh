#!/usr/bin/env bash
# Fuzzes the service's readers with libFuzzer for a bounded time:
#   scripts/fuzz-service.sh [SECONDS_PER_TARGET]   (default 45; four targets)
# Builds an instrumented copy in build-fuzz-service/ with clang (ASan + UBSan), seeds each corpus
# from tests/fuzz/seeds/{target}/, and copies every crashing or hanging input into
# tests/fuzz/regressions/ as "{target}-...", where the regular test run replays it.
# Exits non-zero when something was found.
set -euo pipefail

seconds="${1:-45}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz-service"
work="$build/fuzz-work"
jobs="$(nproc)"
targets=(request_body project_json steam_files upload)

bash "$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_SERVICE_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF -DTARNWICK_WINDOW=OFF \
    >/dev/null
fi
ninja -C "$build" "${targets[@]/#/fuzz_}"

# The targets write their scratch folders under TMPDIR: memory is much faster than disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

rm -rf "$work/crashes"
mkdir -p "$work/crashes"
status=0
for target in "${targets[@]}"; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/seeds/$target/"* "$corpus/"
  case "$target" in
    request_body) max_len=65536 ;;
    *) max_len=16384 ;;
  esac
  echo "fuzz: $target for ${seconds}s on $jobs workers"
  if ! "$build/fuzz_$target" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
      -rss_limit_mb=2048 -timeout=10 -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -artifact_prefix="$work/crashes/$target-" >"$work/$target.log" 2>&1; then
    status=1
  fi
  grep -E '^#[0-9]+: cov:' "$work/$target.log" | tail -n 1 || true
  grep -E 'DONE|INFO: fuzzed for' "$work/$target.log" | tail -n 1 || true
done

found=0
for artifact in "$work"/crashes/*; do
  [ -e "$artifact" ] || continue
  found=$((found + 1))
  cp "$artifact" "$root/tests/fuzz/regressions/$(basename "$artifact")"
  echo "fuzz: found $(basename "$artifact")"
done
if [ "$found" -gt 0 ]; then
  echo "fuzz: $found input(s) copied to tests/fuzz/regressions/; fix them and keep them as tests"
  exit 1
fi
echo "fuzz: nothing found"
exit "$status"
