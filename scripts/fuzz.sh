#!/usr/bin/env bash
# Fuzzes the PKG and TEX readers of tarnwick-unpack with libFuzzer for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Builds an instrumented copy in build-fuzz/ with clang, seeds the corpora from the
# generated sample workshop, and copies every crash into unpack/tests/fuzz_regressions/,
# where the regular test run replays it. Exits non-zero when a crash was found.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
work="$build/fuzz-work"
jobs="$(nproc)"

CC=clang CXX=clang++ cmake -S "$root/unpack" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON >/dev/null
ninja -C "$build" fuzz_pkg fuzz_tex tarnwick-sample-workshop tarnwick-unpack

# Seeds: the sample packages and every texture inside them.
mkdir -p "$work/corpus-pkg" "$work/corpus-tex" "$work/crashes"
"$build/tarnwick-sample-workshop" "$work/samples" >/dev/null
find "$work/samples" -name '*.pkg' -exec cp {} "$work/corpus-pkg/" \;
for p in "$work"/samples/*/scene.pkg; do
  out="$work/extracted/$(basename "$(dirname "$p")")"
  ASAN_OPTIONS=detect_leaks=0 "$build/tarnwick-unpack" extract --overwrite -o "$out" "$p" >/dev/null
done
find "$work/extracted" -name '*.tex' | while read -r t; do cp "$t" "$work/corpus-tex/$(md5sum "$t" | cut -c1-16).tex"; done
# And the stored regressions: past crashes and crafted inputs that claim more than they hold.
find "$root/unpack/tests/fuzz_regressions" -type f ! -name README.md | while read -r f; do
  cp "$f" "$work/corpus-pkg/"
  cp "$f" "$work/corpus-tex/"
done

status=0
for target in fuzz_pkg fuzz_tex; do
  corpus="$work/corpus-${target#fuzz_}"
  echo "fuzz: $target for ${seconds}s on $jobs workers"
  if ! "$build/$target" "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=20 -fork="$jobs" -ignore_crashes=1 -artifact_prefix="$work/crashes/$target-" \
      >"$work/$target.log" 2>&1; then
    status=1
  fi
  tail -n 3 "$work/$target.log"
done

found=0
for crash in "$work"/crashes/*; do
  [ -e "$crash" ] || continue
  found=$((found + 1))
  cp "$crash" "$root/unpack/tests/fuzz_regressions/$(basename "$crash")"
done
if [ "$found" -gt 0 ]; then
  echo "fuzz: $found crashing input(s) copied to unpack/tests/fuzz_regressions/; fix them and keep them as tests"
  exit 1
fi
echo "fuzz: no crashes"
exit "$status"
