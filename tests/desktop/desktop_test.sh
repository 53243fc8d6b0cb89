#!/usr/bin/env bash
# Desktop mode under Xvfb with openbox as the window manager: the real window, the real pages,
# the real processes. Binds ports 5000-5009, so it must run alone (CTest: RUN_SERIAL).
#
# usage: desktop_test.sh --cmake CMAKE --build-dir DIR --serve EXE [--dev EXE --source-dir DIR]
#   --build-dir  the build tree; `cmake --install` lays the shipped program out from it
#   --serve      tarnwick-serve, which holds ports while the shipped program searches
#   --dev        the development build (absent when the build tree is a shipped build); it
#                uses the source tree given with --source-dir, where it must save nothing
# Screenshots are left in the current folder (desktop-dev.png, desktop-shipped.png,
# desktop-folder-dialog.png).
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../cli/common.sh"

CMAKE="" BUILD_DIR="" SERVE="" DEV="" SOURCE_DIR=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cmake) CMAKE=$2; shift 2 ;;
    --build-dir) BUILD_DIR=$2; shift 2 ;;
    --serve) SERVE=$2; shift 2 ;;
    --dev) DEV=$2; shift 2 ;;
    --source-dir) SOURCE_DIR=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
SHOTS=$(pwd)
CONVERT=/usr/bin/convert  # ImageMagick's; another `convert` may come first on PATH

finish() {
  echo "desktop: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

for tool in Xvfb openbox xdotool xwininfo xprop wmctrl import ss "$CONVERT"; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL missing tool $tool (scripts/setup.sh installs it)"; failed=1; finish
  fi
done

TMP=$(mktemp -d /tmp/tarnwick-desktop.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT

# Everything the window, WebKit and openbox keep lands in the temporary folder.
export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_DATA_HOME=$TMP/home/.local/share
export XDG_CACHE_HOME=$TMP/home/.cache XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DISPLAY
# Dialogs follow the locale's language: English here unless a check asks for Chinese.
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES=
LOG=$XDG_DATA_HOME/tarnwick/tarnwick.log

# The program's bind test passes over connections left waiting (TIME_WAIT) by the last run on a
# port, so only a listener holds one.
# first_free N: the port that the program's search from N is expected to choose.
first_free() {
  local busy p
  busy=" $(ss -Htln | awk '{print $4}' | sed 's/.*://' | sort -u | tr '\n' ' ') "
  for p in $(seq "$1" 5009); do
    case "$busy" in *" $p "*) ;; *) echo "$p"; return ;; esac
  done
  echo none
}
listening=$(ss -Htln | awk '{print $4}' | sed 's/.*://' | awk '$1 >= 5000 && $1 <= 5009')
if [ -n "$listening" ]; then
  echo "FAIL ports taken before the test: $(echo $listening); these tests need 5000-5009"
  failed=1; finish
fi

# wait_gone PID SECONDS: true once the process has ended within the time
wait_gone() {
  local pid=$1 tenths=$(($2 * 10))
  while kill -0 "$pid" 2>/dev/null && [ "$tenths" -gt 0 ]; do sleep 0.1; tenths=$((tenths - 1)); done
  ! kill -0 "$pid" 2>/dev/null
}
# window: the visible client window named exactly "Tarnwick", waiting up to 20 s
window() { timeout 40 xdotool search --sync --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# wait_size WINDOW WxH: true once the window has that size (up to 5 s)
wait_size() {
  local i
  for i in $(seq 50); do [ "$(size_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "     size is $(size_of "$1"), expected $2"; return 1
}
pixel() { "$CONVERT" "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1; }
colours() { "$CONVERT" "$1" -format %k info:; }
# has_line FILE TEXT: the file holds that exact line
has_line() { grep -qxF -- "$2" "$1" || { echo "     got: $(head -c 300 "$1")"; return 1; }; }
# children PID: the processes the program started (WebKit's web and network processes)
children() { pgrep -P "$1" | tr '\n' ' '; }
all_gone() { local pid; for pid in $1; do kill -0 "$pid" 2>/dev/null && return 1; done; return 0; }
# wait_all_gone "PIDS": true once none of them runs (up to 10 s)
wait_all_gone() { local i; for i in $(seq 100); do all_gone "$1" && return 0; sleep 0.1; done; return 1; }

# ---------------------------------------------------------------------------------------------
# The shipped program, laid out by `cmake --install` in a folder of its own.
APP=$TMP/app
if ! "$CMAKE" --install "$BUILD_DIR" --prefix "$APP" >"$TMP/install.log" 2>&1; then
  cat "$TMP/install.log"; echo "FAIL cmake --install"; failed=1; finish
fi
check "install lays out tarnwick, libtarnwick-window.so, templates/ and static/" \
  test -x "$APP/tarnwick" -a -f "$APP/libtarnwick-window.so" -a -f "$APP/templates/index.html" \
       -a -d "$APP/static" -a -f "$APP/static/assets/images/icon.ico"
# Only the window module links GTK and WebKit; the program starts without them.
no_gui_libs() {
  local found
  found=$(ldd "$1" | grep -iE 'libgtk|libgdk|webkit|javascriptcore')
  [ -z "$found" ] || { echo "     $1 needs: $found"; return 1; }
}
check "shipped program needs no GTK or WebKit library" no_gui_libs "$APP/tarnwick"
[ -n "$DEV" ] && check "dev program needs no GTK or WebKit library" no_gui_libs "$DEV"

# No display: the component cannot be loaded.
"$APP/tarnwick" >"$TMP/nodisplay.out" 2>"$TMP/nodisplay.err"
rc=$?
check "no display: exit status 1" test "$rc" -eq 1
check "no display: one error line about the WebView component, on stderr" \
  bash -c '[ "$(wc -l <"$1")" -eq 1 ] && grep -q "^错误: WebView 组件未安装或无法加载" "$1"' _ \
  "$TMP/nodisplay.err"
check "no display: the same line in the log file" \
  grep -qF "[启动] $(cat "$TMP/nodisplay.err")" "$LOG"

# Xvfb picks a free display number; openbox enforces the window's minimum size.
start_xvfb 1920x1080x24 "$TMP"
openbox >"$TMP/openbox.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# ---------------------------------------------------------------------------------------------
# The development build with --desktop shows the source tree's pages; nothing is saved.
if [ -n "$DEV" ]; then
  settings_before=$(sha256sum "$SOURCE_DIR/config.json" 2>/dev/null || echo none)
  port=$(first_free 5000)
  "$DEV" --desktop >"$TMP/dev.out" 2>"$TMP/dev.err" &
  pid=$!
  PIDS+=("$pid")
  win=$(window)
  check "dev --desktop: window titled Tarnwick" test -n "$win"
  if [ -n "$win" ]; then
    check "dev --desktop: console line with the service URL (port $port)" \
      has_line "$TMP/dev.out" "HTTP 服务器已启动: http://127.0.0.1:$port"
    check "dev --desktop: window opens at 1400x900" wait_size "$win" 1400x900
    # The page has drawn once the web view shows more than a blank background.
    for _ in $(seq 60); do
      import -window "$win" "$SHOTS/desktop-dev.png" 2>/dev/null
      [ "$(colours "$SHOTS/desktop-dev.png")" -gt 2 ] && break
      sleep 0.25
    done
    import -window root "$SHOTS/desktop-dev-screen.png" 2>/dev/null
    check "dev --desktop: the index page is drawn (screenshot not blank)" \
      test "$(colours "$SHOTS/desktop-dev.png")" -gt 2
    check "dev --desktop: window icon from static/assets/images/icon.ico" \
      bash -c 'xprop -id "$1" -notype 32c _NET_WM_ICON | grep -q "^_NET_WM_ICON = 256, 256,"' \
      _ "$win"
    xdotool windowsize "$win" 1200 800
    check "dev --desktop: resizable (1200x800)" wait_size "$win" 1200x800
    xdotool windowsize "$win" 800 500
    check "dev --desktop: never smaller than 1000x700" wait_size "$win" 1000x700
    # The system's folder dialog that the pages ask for: GTK's chooser over the window, opening
    # in the folder named; Return takes it, Escape cancels.
    mkdir -p "$TMP/选中 folder/inner"
    for key in Return Escape; do
      curl -s -m 60 -X POST -H 'Content-Type: application/json' \
        -d "{\"path\": \"$TMP/选中 folder\"}" "http://127.0.0.1:$port/api/folders/choose" \
        >"$TMP/choose-$key.json" &
      choose=$!
      dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^选择文件夹$' 2>/dev/null | head -n1)
      check "dev --desktop: folder dialog opens ($key)" test -n "$dialog"
      if [ -n "$dialog" ]; then
        [ "$key" = Return ] && check "dev --desktop: folder dialog is transient for the window" \
          bash -c 'xprop -id "$1" WM_TRANSIENT_FOR | grep -q "window id"' _ "$dialog"
        sleep 0.5
        [ "$key" = Return ] && import -window root "$SHOTS/desktop-folder-dialog.png" 2>/dev/null
        xdotool windowactivate --sync "$dialog" 2>/dev/null
        xdotool key --clearmodifiers "$key"
      fi
      wait_gone "$choose" 15 || kill "$choose" 2>/dev/null
      wait "$choose" 2>/dev/null
    done
    check "dev --desktop: the folder chosen in the dialog is the answer" \
      grep -qF "\"path\":\"$TMP/选中 folder" "$TMP/choose-Return.json"
    check "dev --desktop: a cancelled dialog answers no folder" \
      grep -qF '"path":null' "$TMP/choose-Escape.json"
    kids=$(children "$pid")
    wmctrl -c Tarnwick
    check "dev --desktop: closing the window ends the process" wait_gone "$pid" 10
    wait "$pid" 2>/dev/null; rc=$?
    check "dev --desktop: exit status 0" test "$rc" -eq 0
    check "dev --desktop: WebKit processes end with it" wait_all_gone "$kids"
    check "dev --desktop: config.json of the source tree untouched" test \
      "$(sha256sum "$SOURCE_DIR/config.json" 2>/dev/null || echo none)" = "$settings_before"
  fi
  kill "$pid" 2>/dev/null
fi

# ---------------------------------------------------------------------------------------------
# The shipped program, started with arguments, while ports 5000-5002 are taken. Its pages come
# from its own folder: index.html is the probe page, told the port to expect. It has no icon.
mkdir -p "$APP/static/js" "$APP/static/css" && cp "$HERE/probe.js" "$APP/static/js/probe.js"
cp "$HERE/probe.css" "$APP/static/css/probe.css"
rm -f "$APP/static/assets/images/icon.ico"
mkdir -p "$TMP/holder"
HELD=()
for p in 5000 5001 5002; do
  "$SERVE" --app-dir "$TMP/holder" --port "$p" >"$TMP/holder-$p.out" 2>&1 &
  PIDS+=($!) HELD+=($!)
done
for p in 5000 5001 5002; do
  for _ in $(seq 100); do grep -q 启动 "$TMP/holder-$p.out" 2>/dev/null && break; sleep 0.1; done
done
port=$(first_free 5003)
[ "$port" != 5003 ] && echo "     (port 5003 is still held by an earlier run's socket; expecting $port)"
sed "s/@PORT@/$port/" "$HERE/probe.html" >"$APP/templates/index.html"
(cd "$TMP" && exec "$APP/tarnwick" --verbose --port=6000 web) >"$TMP/shipped.out" \
  2>"$TMP/shipped.err" &
pid=$!
PIDS+=("$pid")
win=$(window)
check "shipped with arguments: desktop mode, window titled Tarnwick" test -n "$win"
[ -n "$win" ] || { echo "     shipped program said:"; sed 's/^/       /' "$TMP/shipped.out" "$TMP/shipped.err"; }
if [ -n "$win" ]; then
  check "shipped: ports 5000-5002 taken, console line names port $port" \
    has_line "$TMP/shipped.out" "HTTP 服务器已启动: http://127.0.0.1:$port"
  check "shipped: window opens at 1400x900" wait_size "$win" 1400x900
  colour=""
  for _ in $(seq 80); do
    import -window "$win" "$SHOTS/desktop-shipped.png" 2>/dev/null
    colour=$(pixel "$SHOTS/desktop-shipped.png" 700 60)
    case "$colour" in "#00A050"|"#0050A0"|"#C02020") break ;; esac
    sleep 0.25
  done
  import -window root "$SHOTS/desktop-shipped-screen.png" 2>/dev/null
  [ "$colour" = "#0050A0" ] && echo "     (the probe page skipped a check: see desktop-shipped.png)"
  check "shipped: page on $port runs scripts, fetch, multipart upload and event stream" \
    bash -c '[ "$1" = "#00A050" ] || [ "$1" = "#0050A0" ]' _ "$colour"
  # A request in progress that never ends: one header line a second on an open connection.
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n' "$port" >&3
    while printf 'X-Wait: 1\r\n' >&3 2>/dev/null; do sleep 1; done
  ) &
  PIDS+=($!) HELD+=($!)
  sleep 0.5
  kids=$(children "$pid")
  wmctrl -c Tarnwick
  check "shipped: closing the window ends the process during an open request" wait_gone "$pid" 10
  wait "$pid" 2>/dev/null; rc=$?
  check "shipped: exit status 0" test "$rc" -eq 0
  check "shipped: no icon file, nothing said about it" \
    bash -c '! grep -qi -e icon -e 图标 "$1" "$2"' _ "$TMP/shipped.out" "$TMP/shipped.err"
  check "shipped: WebKit processes end with it" wait_all_gone "$kids"
fi
kill "$pid" "${HELD[@]}" 2>/dev/null
for held in "${HELD[@]}"; do wait "$held" 2>/dev/null; done

# ---------------------------------------------------------------------------------------------
# --help and --version with a display: they print and end; no window, no service.
for exe in "$APP/tarnwick" ${DEV:+"$DEV"}; do
  name=shipped; [ "$exe" = "$DEV" ] && name=dev
  timeout 20 "$exe" --help >"$TMP/help-$name.out" 2>&1; rc=$?
  check "$name --help with a display: exit 0, the usage, no window" \
    bash -c '[ "$1" = 0 ] && head -n1 "$2" | grep -q "^Usage: tarnwick" &&
             ! xdotool search --onlyvisible --name "^Tarnwick\$" >/dev/null 2>&1' _ "$rc" "$TMP/help-$name.out"
  timeout 20 "$exe" --version >"$TMP/version-$name.out" 2>&1; rc=$?
  check "$name --version with a display: exit 0, the version line" \
    bash -c '[ "$1" = 0 ] && [ "$(cat "$2")" = "Tarnwick 0.1.0" ]' _ "$rc" "$TMP/version-$name.out"
done

# ---------------------------------------------------------------------------------------------
# One instance per user: a second start raises the first window, minimized meanwhile, and ends.
"$APP/tarnwick" --port 5007 >"$TMP/first.out" 2>"$TMP/first.err" &
pid=$!
PIDS+=("$pid")
win=$(window)
check "--port 5007: the window's service on 5007" test -n "$win"
if [ -n "$win" ]; then
  check "--port 5007: console line names port 5007" \
    has_line "$TMP/first.out" "HTTP 服务器已启动: http://127.0.0.1:5007"
  xdotool windowminimize "$win"
  for _ in $(seq 50); do xprop -id "$win" _NET_WM_STATE | grep -q HIDDEN && break; sleep 0.1; done
  timeout 30 "$APP/tarnwick" >"$TMP/second.out" 2>"$TMP/second.err"; rc=$?
  check "second start: exit 0" test "$rc" = 0
  check "second start: says it raised the running window" \
    has_line "$TMP/second.out" "Tarnwick 已在运行，已将其窗口调到前面: http://127.0.0.1:5007"
  raised() {
    local i
    for i in $(seq 50); do
      ! xprop -id "$1" _NET_WM_STATE | grep -q HIDDEN && [ "$(xdotool getactivewindow)" = "$1" ] && return 0
      sleep 0.1
    done
    xprop -id "$1" _NET_WM_STATE; return 1
  }
  check "second start: the first window shown again and active" raised "$win"
  check "second start: still one window" \
    test "$(xdotool search --onlyvisible --name '^Tarnwick$' | wc -l)" = 1
  if [ -n "$DEV" ]; then
    timeout 30 "$DEV" >"$TMP/second-dev.out" 2>"$TMP/second-dev.err"; rc=$?
    check "second start of the dev build (web mode): exit 0, the running address" \
      bash -c '[ "$1" = 0 ] && grep -qx "Tarnwick 已在运行: http://127.0.0.1:5007" "$2"' _ "$rc" "$TMP/second-dev.out"
  fi
  timeout 30 "$APP/tarnwick" --web >"$TMP/second-web.out" 2>&1; rc=$?
  check "second start with --web: exit 0, the running address" \
    bash -c '[ "$1" = 0 ] && grep -qx "Tarnwick 已在运行: http://127.0.0.1:5007" "$2"' _ "$rc" "$TMP/second-web.out"
  wmctrl -c Tarnwick
  check "the first window closed: the process ends" wait_gone "$pid" 10
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# A running instance in web mode has no window to raise: the second start opens a new page of
# it in the default browser (a stand-in xdg-open here).
mkdir -p "$TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$TMP/opened" >"$TMP/bin/xdg-open"
chmod +x "$TMP/bin/xdg-open"
"$APP/tarnwick" --web --port 5006 >"$TMP/webfirst.out" 2>&1 &
pid=$!
PIDS+=("$pid")
for _ in $(seq 100); do grep -q 5006 "$TMP/webfirst.out" && break; sleep 0.1; done
PATH=$TMP/bin:$PATH timeout 30 "$APP/tarnwick" >"$TMP/page.out" 2>"$TMP/page.err"; rc=$?
check "second start beside a web-mode instance: exit 0, a new page of it" \
  bash -c '[ "$1" = 0 ] && grep -qx "Tarnwick 已在运行，已在浏览器中打开新页面: http://127.0.0.1:5006" "$2" &&
           [ "$(cat "$3")" = "http://127.0.0.1:5006" ]' _ "$rc" "$TMP/page.out" "$TMP/opened"
check "... and no window of its own" \
  bash -c '! xdotool search --onlyvisible --name "^Tarnwick\$" >/dev/null 2>&1'
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# ---------------------------------------------------------------------------------------------
# Every port taken: the failure in a dialog in the user's language, found and closed here.
mkdir -p "$TMP/holder"
HELD=()
for p in $(seq 5000 5009); do
  "$SERVE" --app-dir "$TMP/holder" --port "$p" >"$TMP/holder-$p.out" 2>&1 &
  PIDS+=($!) HELD+=($!)
done
for p in $(seq 5000 5009); do
  for _ in $(seq 100); do grep -q 启动 "$TMP/holder-$p.out" 2>/dev/null && break; sleep 0.1; done
done
for lang in C.UTF-8:"Tarnwick could not start" zh_CN.UTF-8:"Tarnwick 启动失败"; do
  title=${lang#*:}
  LANG=${lang%%:*} "$APP/tarnwick" >"$TMP/noport.out" 2>"$TMP/noport.err" &
  pid=$!
  PIDS+=("$pid")
  # wmctrl reads the UTF-8 title (xdotool cannot read a Chinese one in the C library's locale).
  dialog=""
  for _ in $(seq 200); do
    dialog=$(wmctrl -l | awk -v t="$title" 'substr($0, length($0) - length(t) + 1) == t {print $1}' | head -n1)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  check "every port taken (LANG=${lang%%:*}): a dialog titled \"$title\"" test -n "$dialog"
  [ -n "$dialog" ] && import -window root "$SHOTS/desktop-noport-${lang%%.*}.png" 2>/dev/null
  check "every port taken: the process waits for the dialog" kill -0 "$pid"
  wmctrl -c "$title"
  check "every port taken: the dialog closed, the process ends" wait_gone "$pid" 10
  wait "$pid" 2>/dev/null; rc=$?
  check "every port taken: exit status 1, the line on stderr" \
    bash -c '[ "$1" = 1 ] && grep -qx "无法找到可用端口（已尝试 5000-5009）" "$2"' _ "$rc" "$TMP/noport.err"
  check "every port taken: no window" \
    bash -c '! xdotool search --onlyvisible --name "^Tarnwick\$" >/dev/null 2>&1'
  kill "$pid" 2>/dev/null
done
check "every port taken: the failure in the log file" \
  grep -qF "[启动] 无法找到可用端口（已尝试 5000-5009）" "$LOG"
kill "${HELD[@]}" 2>/dev/null
for held in "${HELD[@]}"; do wait "$held" 2>/dev/null; done

# ---------------------------------------------------------------------------------------------
# Templates folder missing: every readiness try gets 500; the time-out after about 5 s, shown
# in a dialog (closed here) as there is a display.
APP2=$TMP/app2
cp -a "$APP" "$APP2" && rm -rf "$APP2/templates"
port=$(first_free 5000)
start=$(date +%s%N)
"$APP2/tarnwick" >"$TMP/timeout.out" 2>"$TMP/timeout.err" &
pid=$!
PIDS+=("$pid")
saw_window=no dialog="" elapsed=0
while kill -0 "$pid" 2>/dev/null; do
  xdotool search --onlyvisible --name '^Tarnwick$' >/dev/null 2>&1 && saw_window=yes
  if [ -z "$dialog" ]; then
    dialog=$(xdotool search --onlyvisible --name '^Tarnwick could not start$' 2>/dev/null | head -n1)
    if [ -n "$dialog" ]; then
      elapsed=$((($(date +%s%N) - start) / 1000000))
      wmctrl -c 'Tarnwick could not start'
    fi
  fi
  [ $((($(date +%s%N) - start) / 1000000)) -gt 30000 ] && kill "$pid"
  sleep 0.2
done
wait "$pid" 2>/dev/null; rc=$?
check "no templates: exit status 1" test "$rc" -eq 1
check "no templates: time-out line on stderr" \
  has_line "$TMP/timeout.err" "错误: 服务器启动超时，无法连接到 http://127.0.0.1:$port"
check "no templates: a dialog after about 5 s (took ${elapsed} ms)" \
  test -n "$dialog" -a "$elapsed" -ge 4500 -a "$elapsed" -le 10000
check "no templates: no window shown" test "$saw_window" = no

# ---------------------------------------------------------------------------------------------
# Without the window module, or with one that cannot be loaded: desktop mode says so in one
# line and ends with 1; web mode is unaffected. Display and window manager are up, so the
# error is about the component, not the display.

# missing_line FILE TEXT: exactly one line, the error line about the component, holding TEXT
missing_line() {
  [ "$(wc -l <"$1")" -eq 1 ] && grep -q "^错误: WebView 组件未安装或无法加载" "$1" &&
    grep -qF -- "$2" "$1" || { echo "     got: $(head -c 400 "$1")"; return 1; }
}
# status_of PORT: the status code of the service's answer to GET /
status_of() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" >&3
    IFS= read -r -t 5 line <&3 && echo "$line" | awk '{print $2}'
  ) 2>/dev/null
}
# web_serves NAME COMMAND...: the command starts web mode, which answers "/" with 200
web_serves() {
  local name=$1 out="$TMP/web-$1.out" pid port="" code=""
  shift
  "$@" >"$out" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  for _ in $(seq 100); do
    port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$out" | head -n1 | sed 's/.*://')
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && code=$(status_of "$port")
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$code" = 200 ] ||
    { echo "     port ${port:-none}, status ${code:-none}: $(head -c 300 "$out")"; return 1; }
}

# A copy of each program in a folder without the module. A working module sits in the
# working folder and on LD_LIBRARY_PATH: neither may be used, only the program's own folder.
BARE=$TMP/bare DECOY=$TMP/decoy
mkdir -p "$BARE/shipped" "$BARE/dev" "$DECOY"
cp "$APP/tarnwick" "$BARE/shipped/tarnwick"
cp "$APP/libtarnwick-window.so" "$DECOY/"
(cd "$DECOY" && LD_LIBRARY_PATH=$DECOY exec "$BARE/shipped/tarnwick") \
  >"$TMP/nomodule.out" 2>"$TMP/nomodule.err"
rc=$?
check "no module: shipped program ends with exit status 1" test "$rc" -eq 1
check "no module: error line names the module beside the program" \
  missing_line "$TMP/nomodule.err" "$BARE/shipped/libtarnwick-window.so"
if [ -n "$DEV" ]; then
  cp "$DEV" "$BARE/dev/tarnwick"
  (cd "$DECOY" && LD_LIBRARY_PATH=$DECOY exec "$BARE/dev/tarnwick" --desktop) \
    >"$TMP/nomodule-dev.out" 2>"$TMP/nomodule-dev.err"
  rc=$?
  check "no module: dev --desktop ends with exit status 1" test "$rc" -eq 1
  check "no module: dev --desktop error line names the module" \
    missing_line "$TMP/nomodule-dev.err" "$BARE/dev/libtarnwick-window.so"
  check "no module: dev web mode serves /" web_serves nomodule "$BARE/dev/tarnwick"
fi

# A module file that is no library at all.
: >"$BARE/shipped/libtarnwick-window.so"
"$BARE/shipped/tarnwick" >"$TMP/broken.out" 2>"$TMP/broken.err"
rc=$?
check "broken module: exit status 1" test "$rc" -eq 1
check "broken module: error line names it" \
  missing_line "$TMP/broken.err" "$BARE/shipped/libtarnwick-window.so"

# A machine without GTK and WebKit: a root folder holding the programs, the module and only
# the libraries the programs themselves need, entered with chroot in a mount namespace of
# its own (for /proc). Needs the rights to make one; says so where it cannot.
ROOT=$TMP/root
UNSHARE=()
if unshare -m --propagation private true 2>/dev/null; then
  UNSHARE=(unshare -m --propagation private)
elif unshare -r -m --propagation private true 2>/dev/null; then
  UNSHARE=(unshare -r -m --propagation private)
fi
# "${IN_ROOT[@]}" COMMAND...: runs the command inside the root folder (one process: each
# step execs the next, so the program's process id is the one started).
IN_ROOT=("${UNSHARE[@]}" sh -c 'mount --rbind /proc "$0/proc" && exec chroot "$0" "$@"' "$ROOT")
if [ ${#UNSHARE[@]} -eq 0 ]; then
  echo "skip no GTK libraries: unshare cannot make a mount namespace here"
else
  mkdir -p "$ROOT/proc" "$ROOT/tmp" "$ROOT/app/shipped" "$ROOT/app/dev"
  cp "$APP/tarnwick" "$APP/libtarnwick-window.so" "$ROOT/app/shipped/"
  programs=("$APP/tarnwick")
  if [ -n "$DEV" ]; then
    cp "$DEV" "$APP/libtarnwick-window.so" "$ROOT/app/dev/"
    programs+=("$DEV")
    # The development build's pages come from the source tree's path, inside the root.
    mkdir -p "$ROOT$SOURCE_DIR" && cp -a "$SOURCE_DIR/templates" "$ROOT$SOURCE_DIR/"
  fi
  for lib in $(ldd "${programs[@]}" | grep -o '/[^ ]*\.so[^ ]*' | sort -u); do
    mkdir -p "$ROOT$(dirname "$lib")" && cp -L "$lib" "$ROOT$lib"
  done
  check "no GTK libraries: the root holds none" \
    bash -c '[ -z "$(find "$1" -iname "*gtk*" -o -iname "*webkit*" | grep -v /app/)" ]' _ "$ROOT"
  "${IN_ROOT[@]}" /app/shipped/tarnwick >"$TMP/nogtk.out" 2>"$TMP/nogtk.err"
  rc=$?
  check "no GTK libraries: shipped program ends with exit status 1" test "$rc" -eq 1
  check "no GTK libraries: one error line about the component" \
    missing_line "$TMP/nogtk.err" "libtarnwick-window.so: lib"
  check "no GTK libraries: the line names a missing GTK or WebKit library" \
    grep -qE 'libtarnwick-window\.so: lib(gtk|gdk|webkit|javascriptcore)' "$TMP/nogtk.err"
  if [ -n "$DEV" ]; then
    "${IN_ROOT[@]}" /app/dev/tarnwick --desktop >"$TMP/nogtk-dev.out" 2>"$TMP/nogtk-dev.err"
    rc=$?
    check "no GTK libraries: dev --desktop ends with exit status 1" test "$rc" -eq 1
    check "no GTK libraries: dev --desktop error line" \
      missing_line "$TMP/nogtk-dev.err" "libtarnwick-window.so: lib"
    check "no GTK libraries: dev web mode serves /" \
      web_serves nogtk "${IN_ROOT[@]}" /app/dev/tarnwick
  fi
fi

finish
