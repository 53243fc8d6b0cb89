#!/usr/bin/env bash
# Runs the unpacked package's program under Xvfb and uses it through its HTTP API as the pages
# do. Called by deb_test.sh with the test's temporary folder and the unpacked root; prints one
# "ok"/"FAIL" line per check.
TMP=$1 SYS=$2
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
. "$ROOT/tests/cli/common.sh"
LIB=$SYS/usr/lib/tarnwick
PIDS=()
cleanup() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; }
trap cleanup EXIT

export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_CACHE_HOME=$TMP/home/.cache
export XDG_RUNTIME_DIR=$TMP/xdg-run
unset XDG_DATA_HOME WAYLAND_DISPLAY DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
DATA=$HOME/.local/share/tarnwick

check "program folder is read-only" bash -c '! touch "$1/probe" 2>/dev/null' _ "$LIB"
check "tarnwick-unpack --version" test "$("$SYS/usr/bin/tarnwick-unpack" --version)" = \
  "tarnwick-unpack $(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
"$SYS/usr/bin/tarnwick-unpack" --help >"$TMP/help1"; rc1=$?
"$SYS/usr/bin/tarnwick-unpack" -h >"$TMP/help2"; rc2=$?
check "tarnwick-unpack --help and -h: the same usage, status 0" \
  bash -c '[ $1 -eq 0 ] && [ $2 -eq 0 ] && cmp -s "$3" "$4" && grep -q "extract" "$3"' _ "$rc1" "$rc2" "$TMP/help1" "$TMP/help2"

# The sample projects: two scenes with packages, a video and a web project.
SAMPLES=$TMP/样例 OUT=$TMP/输出
mkdir -p "$OUT"
cp -r "$ROOT/build-deb/build/sample-workshop" "$SAMPLES"
rm -f "$SAMPLES/.stamp"
"$SYS/usr/bin/tarnwick-unpack" extract -t -o "$TMP/cli-out" "$SAMPLES/3100000001/scene.pkg" >"$TMP/cli.log" 2>&1
check "tarnwick-unpack extract -t from /usr/bin makes images" \
  bash -c 'find "$1" -name "*.png" -o -name "*.gif" | grep -q .' _ "$TMP/cli-out"

start_xvfb 1600x1000x24 "$TMP"

PORT=""
start() {  # starts /usr/bin/tarnwick of the unpacked root; sets PORT from its console line
  "$SYS/usr/bin/tarnwick" >"$TMP/tarnwick.out" 2>"$TMP/tarnwick.err" &
  APP_PID=$!
  PIDS+=("$APP_PID")
  for _ in $(seq 200); do
    PORT=$(sed -n 's|^HTTP 服务器已启动: http://127.0.0.1:\([0-9]*\)$|\1|p' "$TMP/tarnwick.out")
    [ -n "$PORT" ] && return 0
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "     $(cat "$TMP/tarnwick.out" "$TMP/tarnwick.err" | head -n 20)"
  return 1
}
stop() { kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null; }
api() { curl -s --max-time 10 "$@"; }
json() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
export -f api json

check "the installed program starts (window and service)" start
URL=http://127.0.0.1:$PORT
api -X POST -H 'Content-Type: application/json' \
  -d "{\"user\": {\"inputPath\": \"$SAMPLES\", \"outputPath\": \"$OUT\", \"appearance\": {\"backgroundImage\": \"天空.png\"}}}" \
  "$URL/api/settings" >"$TMP/save.json"
check "settings saved" grep -qx '{"success":true}' "$TMP/save.json"
check "config.json in ~/.local/share/tarnwick" test -f "$DATA/config.json"
check "nothing written into the program folder" bash -c '! ls "$1" | grep -q config.json' _ "$LIB"
printf '\x89PNG\r\n\x1a\nfake' >"$TMP/天空.png"
api -F "file=@$TMP/天空.png;type=image/png" "$URL/api/backgrounds/upload" >"$TMP/upload.json"
check "background uploaded" bash -c '[ "$(json "d[\"success\"]" <"$1")" = True ]' _ "$TMP/upload.json"
check "background stored in the user's data folder" cmp -s "$TMP/天空.png" "$DATA/static/assets/images/background/天空.png"
for path in /api/background/image/%E5%A4%A9%E7%A9%BA.png /static/assets/images/background/%E5%A4%A9%E7%A9%BA.png; do
  api -o "$TMP/fetched" "$URL$path"
  check "background fetched at $path" cmp -s "$TMP/天空.png" "$TMP/fetched"
done
check "listed" bash -c '[ "$(api "$1/api/backgrounds" | json "d[\"data\"][0][\"filename\"]")" = 天空.png ]' _ "$URL"
api "$URL/settings" >"$TMP/settings.html"
check "settings page: 关于 line with the version" grep -qE 'data-i18n="settings.about"></span> <span data-value>[0-9]' "$TMP/settings.html"
api "$URL/static/js/lang/zh.js" >"$TMP/zh.js"
check "the 关于 text in the Chinese table" grep -q "'settings.about': '关于：Tarnwick 版本'" "$TMP/zh.js"

stop
check "settings read back after a restart" start
URL=http://127.0.0.1:$PORT
check "inputPath kept" bash -c '[ "$(api "$1/api/settings" | json "d[\"data\"][\"user\"][\"inputPath\"]")" = "$2" ]' _ "$URL" "$SAMPLES"

api -X POST -H 'Content-Type: application/json' \
  -d "{\"inputPath\": \"$SAMPLES\", \"outputPath\": \"$OUT\", \"repkgPath\": \"./static/assets/RePKG.exe\", \"options\": {\"convertTex\": true, \"copyProject\": true, \"overwrite\": false, \"recursive\": true, \"copyPreview\": true}}" \
  "$URL/api/extract" >"$TMP/extract.json"
check "extraction started" bash -c '[ "$(json "d[\"success\"]" <"$1")" = True ]' _ "$TMP/extract.json" ||
  cat "$TMP/extract.json"
for _ in $(seq 300); do
  api "$URL/api/progress" >"$TMP/progress.json"
  [ "$(json 'd["data"]["isRunning"]' <"$TMP/progress.json")" = False ] && break
  sleep 0.1
done
check "extraction finished" bash -c '[ "$(json "d[\"data\"][\"isRunning\"]" <"$1")" = False ]' _ "$TMP/progress.json"
check "scenes unpacked by the packaged unpacker (textures as images)" \
  bash -c '[ "$(find "$1" -path "*3100000001*" \( -name "*.png" -o -name "*.gif" \) | wc -l)" -gt 0 ]' _ "$OUT"
check "video project copied" bash -c 'find "$1" -name "sample video.mp4" | grep -q .' _ "$OUT"
stop
echo "run: finished"
