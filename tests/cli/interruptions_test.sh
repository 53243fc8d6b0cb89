#!/usr/bin/env bash
# Runs cut short from outside, against the real service process: kill -9 during a large copy and
# during a background upload, then a restart; 停止 during an unpack, then a second run. Whenever
# the cut lands, what is left must never pass as finished: the same request afterwards ends with
# output byte-identical to the source and no leftover beside it, and no cut image is listed or
# served.
#
# usage: interruptions_test.sh --serve EXE --unpack EXE
. "$(dirname "$0")/common.sh"

SERVE="" UNPACK=""
while [ $# -gt 0 ]; do
  case "$1" in
    --serve) SERVE=$2; shift 2 ;;
    --unpack) UNPACK=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
SERVE=$(realpath "$SERVE") UNPACK=$(realpath "$UNPACK")

TMP=$(mktemp -d /tmp/tarnwick-cut.XXXXXX)
PID=""
cleanup() {
  mountpoint -q "$TMP/small" 2>/dev/null && umount -l "$TMP/small"
  [ -n "$PID" ] && kill -9 "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
export LANG=C.UTF-8 HOME=$TMP/home XDG_DATA_HOME=$TMP/home/data
mkdir -p "$HOME" "$TMP/app/static/js"
page_templates "$TMP/app"
printf '' >"$TMP/app/static/js/app.js"

# start: the service on a free port, URL set to its address (up to 10 s)
start() {
  "$SERVE" --app-dir "$TMP/app" >"$TMP/serve.out" 2>"$TMP/serve.err" &
  PID=$!
  for _ in $(seq 100); do
    URL=$(grep -o 'http://[0-9.:]*' "$TMP/serve.out" 2>/dev/null) && [ -n "$URL" ] && return 0
    sleep 0.1
  done
  echo "the service did not start: $(cat "$TMP/serve.err")"
  return 1
}
kill_hard() { kill -9 "$PID"; wait "$PID" 2>/dev/null; PID=""; }
api() { curl -s -X POST -H 'Content-Type: application/json' -d "$2" "$URL$1"; }
# finished: waits until the service's task has ended (bounded: a task that never ends fails)
finished() {
  for _ in $(seq 1200); do
    curl -s "$URL/api/progress" >"$TMP/progress.json"
    grep -q '"isRunning":false' "$TMP/progress.json" && return 0
    sleep 0.1
  done
  return 1
}
# appears DIR PATTERN: waits until DIR holds an entry matching PATTERN (or a while has passed)
appears() {
  for _ in $(seq 2000); do
    compgen -G "$1/$2" >/dev/null && return 0
    sleep 0.005
  done
  return 1
}
no_leftovers() {
  local found
  found=$(find "$1" \( -name '.tarnwick-*' -o -name '*.twpart-*' -o -name '*.tarnwick-new-*' \) -print)
  [ -z "$found" ] || { echo "     left: $found"; return 1; }
}
# The last run's log, shown where a check fails.
last_log() { grep -o '"message":"[^"]*"' "$TMP/progress.json" | tail -25 | sed 's/^/     /'; }
same_tree() { diff -r "$1" "$2" >/dev/null || { echo "     $1 and $2 differ"; last_log; return 1; }; }

start || exit 1

# kill -9 during a copy of about 200 MB, then a restart and the same request with the default
# options. The cut lands whenever the copy's folder aside has appeared, or later.
mkdir -p "$TMP/in/大视频"
printf '{"type": "Video", "file": "clip.mp4", "title": "大视频"}' >"$TMP/in/大视频/project.json"
for i in 1 2 3; do head -c $((64 << 20)) /dev/urandom >"$TMP/in/大视频/part$i.mp4"; done
printf '' >"$TMP/in/大视频/empty.txt"
request='{"inputPath": "'$TMP/in'", "outputPath": "'$TMP/out'", "repkgPath": "'$UNPACK'"}'
api /api/extract "$request" >/dev/null
appears "$TMP/out" '.tarnwick-part-*'
kill_hard
start || exit 1
whole_or_absent() { [ ! -e "$TMP/out/大视频" ] || same_tree "$TMP/in/大视频" "$TMP/out/大视频"; }
check "after kill -9 the project's output folder is whole or absent" whole_or_absent
api /api/extract "$request" >/dev/null
check "the copy's run after the restart ends" finished
check "the copy ends byte-identical to the source" same_tree "$TMP/in/大视频" "$TMP/out/大视频"
check "no leftover of the cut copy remains" no_leftovers "$TMP/out"
rm -rf "$TMP/in" "$TMP/out"

# kill -9 during a background upload, then a restart: no cut image listed or served; the next
# upload of that name removes the leftover once it is old enough to belong to no upload.
head -c $((60 << 20)) /dev/urandom >"$TMP/big.png"
BG=$(find "$TMP" -path '*/assets/images' -type d -print -quit 2>/dev/null)
BG=${BG:-$TMP/app/static/assets/images}/background
curl -s -F "file=@$TMP/big.png;type=image/png" "$URL/api/backgrounds/upload" >/dev/null &
CURL=$!
appears "$BG" '*tarnwick-new*'
kill_hard
wait "$CURL" 2>/dev/null
start || exit 1
listed_whole() {
  local size
  size=$(curl -s "$URL/api/backgrounds" | grep -o '"size":[0-9]*' | head -1 | cut -d: -f2)
  if [ -z "$size" ]; then
    # Not listed: not served either.
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$URL/api/background/image/big.png")" = 404 ]
  else
    [ "$size" = "$(stat -c %s "$TMP/big.png")" ] &&
      curl -s "$URL/api/background/image/big.png" | cmp -s - "$TMP/big.png"
  fi
}
check "after kill -9 an upload is listed and served whole or not at all" listed_whole
find "$BG" -name '*tarnwick-new*' -exec touch -d '-10 minutes' {} +
curl -s -F "file=@$TMP/big.png;type=image/png" "$URL/api/backgrounds/upload" >/dev/null
check "the next upload of that name removes the leftover" no_leftovers "$BG"
check "the upload after the restart is served whole" \
  bash -c "curl -s '$URL/api/backgrounds' | grep -q '\"size\":$(stat -c %s "$TMP/big.png")'"

# 停止 during an unpack, then a second run: the output complete, no temporary file left.
mkdir -p "$TMP/in/场景"
printf '{"type": "scene", "file": "scene.json"}' >"$TMP/in/场景/project.json"
python3 - "$TMP/in/场景/scene.pkg" "$TMP/expected" <<'PY'
import os, struct, sys
names = ["scene.json"] + ["materials/part%03d.bin" % i for i in range(120)]
blobs = [b'{"objects": []}'] + [os.urandom(1 << 20) for _ in names[1:]]
def text(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b
head, at = text("PKGV0001") + struct.pack("<I", len(names)), 0
for name, blob in zip(names, blobs):
    head += text(name) + struct.pack("<II", at, len(blob))
    at += len(blob)
with open(sys.argv[1], "wb") as f:
    f.write(head + b"".join(blobs))
for name, blob in zip(names, blobs):
    path = sys.argv[2] + "/" + name
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(blob)
PY
request='{"inputPath": "'$TMP/in'", "outputPath": "'$TMP/out'", "repkgPath": "'$UNPACK'",
  "options": {"convertTex": false, "copyProject": false, "copyPreview": false}}'
api /api/extract "$request" >/dev/null
appears "$TMP/out/场景" '*'
api /api/stop '{}' >/dev/null
check "the stopped unpack ends" finished
api /api/extract "$request" >/dev/null
check "the second unpack ends" finished
unpacked_whole() {
  local f
  for f in $(cd "$TMP/expected" && find . -type f); do
    cmp -s "$TMP/expected/$f" "$TMP/out/场景/$f" || { echo "     $f differs"; last_log; return 1; }
  done
}
check "after 停止 and a second run the unpacked files are complete" unpacked_whole
check "no temporary file of the stopped unpack remains" no_leftovers "$TMP/out"

# The real projects onto a small tmpfs that fills up, then the same request after freeing space:
# the output ends as that of a run with room enough (root only; skipped otherwise).
REAL=$(cd "$(dirname "$0")/../../.." 2>/dev/null && pwd)/shared/fixtures-real/projects
[ -d "$REAL" ] || REAL=/work/shared/fixtures-real/projects
mkdir -p "$TMP/small"
if [ ! -d "$REAL" ]; then
  echo "skip the real projects on a full disk: $REAL is absent"
elif [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=1m tmpfs "$TMP/small" 2>/dev/null; then
  echo "skip the real projects on a full disk: cannot mount a tmpfs here (needs root)"
else
  head -c $((700 << 10)) /dev/zero >"$TMP/small/filler"
  real() { printf '{"inputPath": "%s", "outputPath": "%s", "repkgPath": "%s"}' "$REAL" "$1" "$UNPACK"; }
  api /api/extract "$(real "$TMP/small/out")" >/dev/null
  check "the run onto the full disk ends" finished
  rm "$TMP/small/filler"
  api /api/extract "$(real "$TMP/small/out")" >/dev/null
  check "the run after freeing space ends" finished
  api /api/extract "$(real "$TMP/ref")" >/dev/null
  check "the run with room enough ends" finished
  check "the real projects end byte-identical to a run with room enough" \
    same_tree "$TMP/ref" "$TMP/small/out"
  umount -l "$TMP/small"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
