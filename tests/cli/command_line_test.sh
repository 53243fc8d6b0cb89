#!/usr/bin/env bash
# The programs as a user starts them from a terminal: the command line, one instance per user,
# start-up failures, the log file and root's data folder. No display: web mode only (the
# window's side is in tests/desktop). Binds ports 5000-5009, so it runs alone (CTest:
# RUN_SERIAL).
#
# usage: command_line_test.sh --shipped EXE [--dev EXE]
. "$(dirname "$0")/common.sh"

SHIPPED="" DEV=""
while [ $# -gt 0 ]; do
  case "$1" in
    --shipped) SHIPPED=$2; shift 2 ;;
    --dev) DEV=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

TMP=$(mktemp -d /tmp/tarnwick-cli.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES=
# set_user NAME: a home and data folder of a user of its own
set_user() {
  export HOME=$TMP/$1 XDG_DATA_HOME=$TMP/$1/data
  mkdir -p "$HOME"
  DATA=$XDG_DATA_HOME/tarnwick
}
set_user one

# A stand-in for xdg-open that notes what it was asked to open.
mkdir -p "$TMP/bin"
cat >"$TMP/bin/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$1" >>"$OPENED"
SH
chmod +x "$TMP/bin/xdg-open"
export PATH=$TMP/bin:$PATH OPENED=$TMP/opened

# The shipped program in a folder of its own that root can write, as an install by root.
PROG=$TMP/prog
page_templates "$PROG"
cp "$SHIPPED" "$PROG/tarnwick"
SHIPPED=$PROG/tarnwick

has_line() { grep -qxF -- "$2" "$1" || { echo "     $1: $(head -c 300 "$1")"; return 1; }; }
has_text() { grep -qF -- "$2" "$1" || { echo "     $1: $(head -c 300 "$1")"; return 1; }; }
listening() { ss -Htln | awk '{print $4}' | sed 's/.*://' | awk '$1 >= 5000 && $1 <= 5009' | tr '\n' ' '; }
# start NAME COMMAND...: runs it in the background until it prints an address (up to 10 s)
start() {
  local name=$1; shift
  "$@" >"$TMP/$name.out" 2>"$TMP/$name.err" &
  LAST=$!
  PIDS+=("$LAST")
  for _ in $(seq 100); do
    grep -q 'http://' "$TMP/$name.out" 2>/dev/null && return 0
    kill -0 "$LAST" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# run NAME COMMAND...: runs it to its end (up to 30 s); RC is its status
run() {
  local name=$1; shift
  timeout 30 "$@" >"$TMP/$name.out" 2>"$TMP/$name.err"
  RC=$?
}
json() { curl -s --max-time 5 "$@"; }
export -f json
stop() { kill -TERM "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

if [ -n "$(listening)" ]; then
  echo "FAIL ports taken before the test: $(listening)"; exit 1
fi

# --- --help and --version: print and exit 0, no service -------------------------------------
builds=(shipped)
[ -n "$DEV" ] && builds+=(dev)
for build in "${builds[@]}"; do
  exe=$SHIPPED; [ $build = dev ] && exe=$DEV
  run "$build-help" "$exe" --help
  check "$build --help: exit 0" test "$RC" = 0
  check "$build --help: English usage" bash -c 'head -n1 "$1" | grep -qx "Usage: tarnwick \[OPTION\]..."' _ "$TMP/$build-help.out"
  check "$build --help: nothing on stderr" test ! -s "$TMP/$build-help.err"
  LANG=zh_CN.UTF-8 run "$build-help-zh" "$exe" --help
  check "$build --help in a Chinese locale: Chinese usage" has_line "$TMP/$build-help-zh.out" "用法: tarnwick [选项]"
  run "$build-version" "$exe" --version --web
  check "$build --version: exit 0 and the version line" \
    bash -c '[ "$1" = 0 ] && [ "$(cat "$2")" = "Tarnwick 0.1.0" ]' _ "$RC" "$TMP/$build-version.out"
  check "$build --help/--version: no lock file, no service" \
    bash -c '[ ! -e "$1/instance.lock" ] && [ -z "$2" ]' _ "$DATA" "$(listening)"
  run "$build-badport" "$exe" --port 0
  check "$build --port 0: exit 2 with a message" \
    bash -c '[ "$1" = 2 ] && grep -qx "错误: --port 后面需要一个 1-65535 之间的端口号" "$2"' _ "$RC" "$TMP/$build-badport.err"
done

# --- web mode, --port, an unknown option, and a second start ---------------------------------
if start web1 "$SHIPPED" --web --port 5005 --verbose; then
  first=$LAST
  check "shipped --web --port 5005: address printed" has_line "$TMP/web1.out" "启动 Web 模式: http://127.0.0.1:5005"
  check "shipped: an unknown option noted on stderr" has_line "$TMP/web1.err" "忽略未知参数: --verbose"
  check "shipped --web: the service answers on 5005" \
    bash -c 'json http://127.0.0.1:5005/api/instance | grep -q "\"mode\":\"web\""' _
  check "the lock file names the process and port" \
    bash -c 'grep -q "\"pid\":$1,\"port\":5005" "$2/instance.lock"' _ "$first" "$DATA"
  check "only 5005 listens" test "$(listening)" = "5005 "
  for build in "${builds[@]}"; do
    exe=$SHIPPED; [ $build = dev ] && exe=$DEV
    run "$build-second" "$exe" --web
    check "$build second start in web mode: exit 0, the running address" \
      bash -c '[ "$1" = 0 ] && grep -qx "Tarnwick 已在运行: http://127.0.0.1:5005" "$2"' _ "$RC" "$TMP/$build-second.out"
  done
  # Without a display the running web-mode instance has no window to raise: a new page of it.
  : >"$OPENED"
  run shipped-second-desktop "$SHIPPED"
  check "shipped second start (desktop): exit 0, a new page of the running one" \
    bash -c '[ "$1" = 0 ] && grep -qx "Tarnwick 已在运行，已在浏览器中打开新页面: http://127.0.0.1:5005" "$2" &&
             [ "$(cat "$3")" = "http://127.0.0.1:5005" ]' _ "$RC" "$TMP/shipped-second-desktop.out" "$OPENED"
  check "still one service" test "$(listening)" = "5005 "
  # Another user (another data folder) is not handed over; the port is taken.
  set_user two
  run taken "$SHIPPED" --web --port 5005
  check "--port of a taken port: exit 1 and the reason" \
    bash -c '[ "$1" = 1 ] && grep -qx "错误: 端口 5005 已被占用" "$2"' _ "$RC" "$TMP/taken.err"
  check "the start-up failure is in the log file" has_text "$DATA/tarnwick.log" "[启动] 错误: 端口 5005 已被占用"
  set_user one

  # The log folder opened from the settings page; quitting is for browser mode only.
  : >"$OPENED"
  check "POST /api/open_log_folder opens the data folder" \
    bash -c 'json -X POST http://127.0.0.1:5005/api/open_log_folder | grep -qx "{\"success\":true}" &&
             sleep 0.3 && [ "$(cat "$1")" = "$2" ]' _ "$OPENED" "$DATA"
  check "POST /api/quit in web mode is refused and the service goes on" \
    bash -c 'json -X POST http://127.0.0.1:5005/api/quit | grep -q "\"success\":false" && sleep 0.3 &&
             kill -0 "$1"' _ "$first"

  # Root's data: the program folder can be written, yet the settings go to the data folder.
  json -H 'Content-Type: application/json' -d '{"user": {"inputPath": "/srv/壁纸"}}' \
    http://127.0.0.1:5005/api/settings >"$TMP/save.json"
  if [ "$(id -u)" = 0 ]; then
    check "root: config.json in root's data folder, none in the program folder" \
      bash -c 'grep -q "/srv/壁纸" "$1/config.json" && [ ! -e "$2/config.json" ]' _ "$DATA" "$PROG"
  else
    echo "skip root's data folder: not root"
  fi
  # Each task's log goes to the log file.
  json -H 'Content-Type: application/json' \
    -d "{\"inputPath\": \"$TMP/无此文件夹\", \"outputPath\": \"$TMP/out\"}" \
    http://127.0.0.1:5005/api/extract >"$TMP/extract.json"
  for _ in $(seq 50); do grep -q '\[任务\] ' "$DATA/tarnwick.log" 2>/dev/null && break; sleep 0.1; done
  check "the task's log lines are in the log file" has_text "$DATA/tarnwick.log" "[任务] "
  check "the start is in the log file" has_text "$DATA/tarnwick.log" "[启动] Web 模式: http://127.0.0.1:5005"

  # Killed, it leaves its lock file behind; the next start is the first again.
  kill -9 "$first"; wait "$first" 2>/dev/null
  if [ -n "$DEV" ] && start after-kill "$DEV" --verbose; then
    check "after kill -9: dev web mode is the first instance (port 5000)" \
      has_line "$TMP/after-kill.out" "启动 Web 模式: http://127.0.0.1:5000"
    check "dev: an unknown option noted on stderr" has_line "$TMP/after-kill.err" "忽略未知参数: --verbose"
    stop "$LAST"
  fi
else
  check "shipped --web --port 5005 starts: $(cat "$TMP/web1.out" "$TMP/web1.err")" false
fi

# --- an instance that holds the lock but does not answer ---------------------------------------
set_user three
mkdir -p "$DATA"
printf '{"app":"Tarnwick","pid":1,"port":5009,"mode":"web"}\n' >"$DATA/instance.lock"
exec 7>>"$DATA/instance.lock"  # this shell holds the lock, as a hung instance would
flock -n 7 || echo "     could not lock $DATA/instance.lock"
begin=$SECONDS
run noanswer "$SHIPPED" --web
check "a running instance that does not answer: exit 1 after a while ($((SECONDS - begin)) s)" \
  bash -c '[ "$1" = 1 ] && [ "$2" -ge 8 ]' _ "$RC" "$((SECONDS - begin))"
check "... with the reason on stderr" has_line "$TMP/noanswer.err" "错误: Tarnwick 已在运行（进程 1），但没有应答"
exec 7>&-

# --- every port taken ------------------------------------------------------------------------
set_user four
holders=()
for p in $(seq 5000 5009); do
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("up", flush=True); time.sleep(120)' "$p" \
    >"$TMP/hold-$p" 2>&1 &
  holders+=($!) PIDS+=($!)
done
for p in $(seq 5000 5009); do for _ in $(seq 50); do grep -q up "$TMP/hold-$p" && break; sleep 0.1; done; done
for build in "${builds[@]}"; do
  exe=$SHIPPED; [ $build = dev ] && exe=$DEV
  run "$build-noport" "$exe" --web
  check "$build, every port taken: exit 1, the line on stderr, nothing on stdout" \
    bash -c '[ "$1" = 1 ] && grep -qx "无法找到可用端口（已尝试 5000-5009）" "$2" && [ ! -s "$3" ]' _ \
    "$RC" "$TMP/$build-noport.err" "$TMP/$build-noport.out"
done
# In desktop mode without a display, too: no dialog can be shown, stderr and the log say it.
run noport-desktop "$SHIPPED"
check "shipped desktop, no display: exit 1 with an error line" \
  bash -c '[ "$1" = 1 ] && grep -q "^错误: " "$2"' _ "$RC" "$TMP/noport-desktop.err"
check "the failures are in the log file" has_text "$DATA/tarnwick.log" "[启动] 无法找到可用端口（已尝试 5000-5009）"
for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done

echo "command line: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
