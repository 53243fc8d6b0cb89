#!/usr/bin/env bash
# The Windows installer under Wine, as a user installs: an older version installed silently,
# its files, Start-menu and desktop shortcuts and uninstall entry checked, the installed
# Tarnwick.exe run with the stand-in Edge, then the current installer over it (config.json and
# uploaded backgrounds kept), then a silent uninstall (program files, shortcuts and entry gone,
# the settings kept, as a silent uninstall answers "keep" to the question).
#
# usage: installer_test.sh BUILD_WIN_DIR   (build-win/ of scripts/build-windows.sh --tests)
# Runs in the caller's Wine prefix (WINEPREFIX). Prints "ok"/"FAIL" lines and a summary.
set -uo pipefail
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=$(mktemp -d "$OUT/run/installer.XXXXXX")

passed=0 failed=0
check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name"
  else failed=$((failed + 1)); echo "FAIL $name"; fi
}
winpath() { echo "Z:$(sed 's|/|\\|g' <<<"$1")"; }
unixpath() { winepath -u "$1" 2>/dev/null; }

version=$(sed -n 's/^#define TARNWICK_VERSION "\(.*\)"$/\1/p' "$OUT/build/generated/tarnwick_version.h")
SETUP=$OUT/Tarnwick-Setup-$version-x64.exe
check "installer Tarnwick-Setup-$version-x64.exe built" test -f "$SETUP"
# An older release to upgrade from: the same files under an older version number, and a file
# that the newer release no longer has.
OLD_DIST=$WORK/old-dist
cp -r "$OUT/dist/Tarnwick" "$OLD_DIST"
echo old >"$OLD_DIST/templates/gone.html"
makensis -V2 -DVERSION=0.0.1 -DDIST="$OLD_DIST" -DSRC="$ROOT" -DOUTFILE="$WORK/old-setup.exe" \
  "$ROOT/packaging/windows/tarnwick.nsi" >"$WORK/makensis.log" 2>&1 || cat "$WORK/makensis.log"

KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick'
reg_value() {  # name -> data of the uninstall entry's value, empty when missing
  wine reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1=""; $2=""; sub(/^  */, ""); print }'
}
entry_gone() { ! wine reg query "$KEY" >/dev/null 2>&1; }
LOCALAPPDATA=$(unixpath "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
APPDATA=$(unixpath "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
DESKTOP=$(unixpath "$(wine cmd /c 'echo %USERPROFILE%\Desktop' 2>/dev/null | tr -d '\r')")
INST=$LOCALAPPDATA/Programs/Tarnwick
MENU_LNK="$APPDATA/Microsoft/Windows/Start Menu/Programs/Tarnwick.lnk"
DESK_LNK=$DESKTOP/Tarnwick.lnk
# A shortcut names its target in UTF-16.
points_to_exe() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.exit(0 if "Tarnwick.exe".encode("utf-16-le") in d or b"Tarnwick.exe" in d else 1)' "$1"; }

wine "$WORK/old-setup.exe" /S >"$WORK/install-old.log" 2>&1
rc=$?
check "silent install: status 0" test $rc -eq 0
for f in Tarnwick.exe Uninstall.exe templates/index.html templates/settings.html static/js/index.js \
  static/assets/RePKG.exe static/assets/images/icon.ico LICENSE.txt licenses/libimagequant.txt \
  licenses/nlohmann-json.txt licenses/zlib.txt; do
  check "installed $f" test -f "$INST/$f"
done
check "Start-menu shortcut to Tarnwick.exe" points_to_exe "$MENU_LNK"
check "desktop shortcut to Tarnwick.exe" points_to_exe "$DESK_LNK"
check "uninstall entry: name" test "$(reg_value DisplayName)" = Tarnwick
check "uninstall entry: version 0.0.1" test "$(reg_value DisplayVersion)" = 0.0.1
check "uninstall entry: publisher" test "$(reg_value Publisher)" = Tarnwick
check "uninstall entry: icon" bash -c 'case "$1" in *'"'"'\Programs\Tarnwick\Tarnwick.exe,0'"'"') ;; *) exit 1 ;; esac' _ "$(reg_value DisplayIcon)"
check "uninstall entry: uninstaller" bash -c 'case "$1" in *Uninstall.exe*) ;; *) exit 1 ;; esac' _ "$(reg_value UninstallString)"
size=$(reg_value EstimatedSize)
check "uninstall entry: size ($size)" bash -c '[ $(( $1 )) -gt 500 ]' _ "${size:-0}"

# The file details (version resource) of the programs and the installer carry the version.
file_version() {  # file version -> true when its FileVersion and ProductVersion texts are it
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
want = sys.argv[2]
for key in ("FileVersion", "ProductVersion"):
    at = data.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        sys.exit(f"     no {key} in {sys.argv[1]}")
    text = data[at + 2 * len(key) + 2:].decode("utf-16-le", "ignore").lstrip("\0").split("\0")[0]
    if text != want:
        sys.exit(f"     {key} of {sys.argv[1]} is {text!r}")
PY
}
check "Tarnwick.exe file details: version $version" file_version "$OUT/dist/Tarnwick/Tarnwick.exe" "$version"
check "RePKG.exe file details: version $version" file_version "$OUT/dist/Tarnwick/static/assets/RePKG.exe" "$version"
check "installer file details: version $version" file_version "$SETUP" "$version"
# Both programs: file details in English (0x0409) with the copyright, and a manifest for long
# paths, per-monitor DPI and Windows 10/11.
details_and_manifest() {
  python3 - "$1" <<'PY2'
import sys
data = open(sys.argv[1], "rb").read()
need = {
    "English string table": "040904B0".encode("utf-16-le"),
    "LegalCopyright": "LegalCopyright".encode("utf-16-le") + b"\0\0",
    "GPL-3.0-or-later in it": "GPL-3.0-or-later".encode("utf-16-le"),
    "longPathAware": b">true</longPathAware>",
    "per-monitor DPI": b">PerMonitorV2, PerMonitor</dpiAwareness>",
    "Windows 10 and 11": b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
missing = [name for name, text in need.items() if text not in data]
if "080404B0".encode("utf-16-le") in data:
    missing.append("no Chinese string table")
if missing:
    sys.exit("     " + sys.argv[1] + " lacks: " + ", ".join(missing))
PY2
}
check "Tarnwick.exe: English file details, copyright, manifest" details_and_manifest "$OUT/dist/Tarnwick/Tarnwick.exe"
check "RePKG.exe: English file details, copyright, manifest" details_and_manifest "$OUT/dist/Tarnwick/static/assets/RePKG.exe"

# Started as from the Start menu (no console, no output), a start-up failure (here: every port
# taken) is a message box in the user's language; once it is closed, the program ends with
# status 1. Wine draws windows only in a session that began with a display: a prefix of its
# own, under Xvfb.
message_box() {
  local xvfb win rc pid holders=() p
  for p in $(seq 5000 5009); do
    python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("up", flush=True); time.sleep(300)' "$p" \
      >"$WORK/hold-$p" 2>&1 &
    holders+=($!)
  done
  for p in $(seq 5000 5009); do
    for _ in $(seq 50); do grep -q up "$WORK/hold-$p" 2>/dev/null && break; sleep 0.1; done
  done
  exec 5>"$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  xvfb=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  (
    export DISPLAY=:$(head -n1 "$WORK/display") WINEPREFIX=$WORK/box-prefix
    wineboot -u >"$WORK/box-wineboot.log" 2>&1
    wine cmd /c start "" /wait "$(winpath "$INST/Tarnwick.exe")" >"$WORK/box.out" 2>&1 &
    pid=$!
    win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick (could not start|启动失败)$' 2>/dev/null | head -n1)
    [ -n "$win" ] && xdotool key --window "$win" Return 2>/dev/null
    timeout 20 tail --pid="$pid" -f /dev/null
    wait "$pid"; rc=$?
    wineserver -k 2>/dev/null
    [ -n "$win" ] && [ "$rc" -eq 1 ] || { echo "     window '$win', status $rc"; exit 1; }
  )
  rc=$?
  kill "$xvfb" "${holders[@]}" 2>/dev/null; wait "$xvfb" "${holders[@]}" 2>/dev/null
  return $rc
}
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  check "every port taken, started without a console: message box, then status 1" message_box
else
  echo "skip the message box (Xvfb and xdotool come with scripts/setup.sh)"
fi

# Interactive updates over a running Tarnwick, in a prefix of its own under Xvfb (as above): the
# old version installed and started (the stand-in Edge keeps its window open), then the setup
# driven by keys. "Yes" closes Tarnwick and installs; "No" waits, changing nothing, until the
# user has closed Tarnwick and chosen Retry.
interactive_updates() {
  local xvfb rc=0
  exec 5>"$WORK/ia-display"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$WORK/ia-xvfb.log" 2>&1 &
  xvfb=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$WORK/ia-display" ] && break; sleep 0.1; done
  (
    export DISPLAY=:$(head -n1 "$WORK/ia-display") WINEPREFIX=$WORK/ia-prefix
    wineboot -u >"$WORK/ia-wineboot.log" 2>&1
    inst=$(unixpath "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")/Programs/Tarnwick
    wine reg add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
      /d "$(winpath "$WORK/fake-edge.exe")" /f >"$WORK/ia-reg.log" 2>&1
    bad=0
    # A failure names itself and leaves a screenshot of the display beside the run's logs.
    say() {
      echo "     $* (screen: $WORK/ia-failed-$((++shots)).png)"
      bad=1
      import -window root "$WORK/ia-failed-$shots.png" 2>/dev/null
    }
    shots=0
    setup_windows() { xdotool search --onlyvisible --name '^Tarnwick Setup$' 2>/dev/null; }
    # Installs the old version, starts it, starts the setup and walks it to the question.
    to_the_question() {
      wine "$WORK/old-setup.exe" /S >"$WORK/ia-old.log" 2>&1 || say "old version not installed"
      rm -f "$WORK/ia-running.json"
      FAKE_EDGE_REPORT=$(winpath "$WORK/ia-running.json") FAKE_EDGE_WAIT_MS=120000 \
        wine "$inst/Tarnwick.exe" >"$WORK/ia-running.out" 2>&1 &
      tarnwick=$!
      for _ in $(seq 150); do [ -s "$WORK/ia-running.json" ] && break; sleep 0.1; done
      [ -s "$WORK/ia-running.json" ] || say "the old version did not start"
      wine "$SETUP" >"$WORK/ia-setup.log" 2>&1 &
      setup=$!
      for _ in $(seq 120); do [ -n "$(setup_windows)" ] && break; sleep 0.5; done
      # Welcome, licence, folder, components (Install): then the question.
      for _ in 1 2 3 4; do sleep 1.5; xdotool key Return; done
      for _ in $(seq 40); do [ -n "$(setup_windows)" ] && break; sleep 0.5; done
      sleep 2
    }
    finish() {  # the finish page, then the setup's end
      for _ in $(seq 60); do grep -q '^dir templates' "$inst/Uninstall.entries" 2>/dev/null &&
        [ "$(wine reg query "$KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" {print $3}')" = "$version" ] && break
        sleep 0.5; done
      sleep 2
      xdotool key Return
      timeout 60 tail --pid="$setup" -f /dev/null
      wait "$setup" || say "setup status $?"
      [ "$(wine reg query "$KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" {print $3}')" = "$version" ] ||
        say "uninstall entry not at $version"
      cmp -s "$inst/Tarnwick.exe" "$OUT/dist/Tarnwick/Tarnwick.exe" || say "Tarnwick.exe not replaced"
      # The finish page started the new Tarnwick, which ends with its stand-in window: wait.
      for _ in $(seq 100); do
        local left=""
        for pid in $(pgrep -f 'Tarnwick\\Tarnwick\.exe' || true); do
          tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && left=$pid
        done
        [ -z "$left" ] && break
        sleep 0.2
      done
    }

    to_the_question
    xdotool key y  # Yes: close Tarnwick now
    timeout 30 tail --pid="$tarnwick" -f /dev/null
    kill -0 "$tarnwick" 2>/dev/null && say "Yes: Tarnwick still runs"
    finish
    [ $bad = 0 ] && echo "ok   interactive update over a running Tarnwick: Yes closes it, then installs"

    bad=0
    to_the_question
    xdotool key n  # No: wait
    sleep 4
    kill -0 "$setup" 2>/dev/null || say "No: the setup ended"
    kill -0 "$tarnwick" 2>/dev/null || say "No: Tarnwick was closed"
    [ ! -e "$inst/.setup-new" ] || say "No: files written while waiting"
    [ "$(wine reg query "$KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" {print $3}')" = 0.0.1 ] ||
      say "No: the entry changed while waiting"
    kill -KILL "$tarnwick" 2>/dev/null; wait "$tarnwick" 2>/dev/null  # the user closes Tarnwick
    sleep 1
    xdotool key r  # Retry
    finish
    [ $bad = 0 ] && echo "ok   interactive update over a running Tarnwick: No waits until it is closed"
    wineserver -k 2>/dev/null
    exit 0
  ) >"$WORK/ia.out" 2>&1
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  cat "$WORK/ia.out"
}
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  cp "$OUT/build/tests/fake-edge.exe" "$WORK/fake-edge.exe"
  interactive_updates >"$WORK/ia.result"
  sed -n '/^     /p' "$WORK/ia.result"
  check "interactive update over a running Tarnwick: Yes closes it, then installs" \
    grep -q 'Yes closes it' "$WORK/ia.result"
  check "interactive update over a running Tarnwick: No waits until it is closed" \
    grep -q 'No waits until' "$WORK/ia.result"
else
  echo "skip the interactive updates (Xvfb and xdotool come with scripts/setup.sh)"
fi

# The installed program runs, with the stand-in Edge registered as Edge.
cp "$OUT/build/tests/fake-edge.exe" "$WORK/fake-edge.exe"
wine reg add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
  /d "$(winpath "$WORK/fake-edge.exe")" /f >"$WORK/reg.log" 2>&1
FAKE_EDGE_REPORT=$(winpath "$WORK/edge.json") wine "$INST/Tarnwick.exe" >"$WORK/run.out" 2>"$WORK/run.err"
rc=$?
check "installed Tarnwick.exe: status 0 with the stand-in Edge" test $rc -eq 0
check "installed Tarnwick.exe: its window read the index page" grep -q '"title":"Tarnwick' "$WORK/edge.json"
check "installed Tarnwick.exe: console line with the address" grep -q '^HTTP 服务器已启动: http://127.0.0.1:' "$WORK/run.out"
check "installed Tarnwick.exe: program folder kept writable (no fallback folder)" \
  test ! -e "$LOCALAPPDATA/Tarnwick/config.json"

# The install folder, for "nothing changed": each file's path and hash (without the folder of a
# new version being unpacked).
tree_hash() {
  (cd "$INST" && find . -path ./.setup-new -prune -o -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum)
}
# The installed Tarnwick, left running: its stand-in Edge window stays open for 2 minutes.
start_running() {
  rm -f "$WORK/running.json"
  FAKE_EDGE_REPORT=$(winpath "$WORK/running.json") FAKE_EDGE_WAIT_MS=120000 \
    wine "$INST/Tarnwick.exe" >"$WORK/running.out" 2>&1 &
  running=$!
  for _ in $(seq 150); do [ -s "$WORK/running.json" ] && return 0; sleep 0.1; done
  return 1
}
stop_running() { kill -KILL "$running" 2>/dev/null; wait "$running" 2>/dev/null; sleep 0.5; }
# The old version still starts: status 0 with the stand-in Edge, which read its index page.
old_version_starts() {
  rm -f "$WORK/starts.json"
  FAKE_EDGE_REPORT=$(winpath "$WORK/starts.json") wine "$INST/Tarnwick.exe" >"$WORK/starts.out" 2>&1 &&
    grep -q '"title":"Tarnwick' "$WORK/starts.json"
}

# A silent update while Tarnwick runs: refused with a non-zero status, nothing changed.
check "update over a running Tarnwick: the old one runs" start_running
before_tree=$(tree_hash)
wine "$SETUP" /S >"$WORK/install-running.log" 2>&1
rc=$?
check "silent update over a running Tarnwick: non-zero status ($rc)" test $rc -ne 0
check "silent update over a running Tarnwick: no file changed" test "$(tree_hash)" = "$before_tree" -a ! -e "$INST/.setup-new"
check "silent update over a running Tarnwick: entry still at 0.0.1" test "$(reg_value DisplayVersion)" = 0.0.1
check "silent update over a running Tarnwick: Tarnwick still runs" kill -0 "$running"
stop_running

# An update stopped halfway (the setup killed while it writes the new files): the old version
# is whole and starts; the next run completes the update.
BIG_DIST=$WORK/big-dist
cp -r "$OUT/dist/Tarnwick" "$BIG_DIST"
head -c 96M /dev/urandom >"$BIG_DIST/static/assets/big.bin"
makensis -V2 -DVERSION="$version" -DDIST="$BIG_DIST" -DSRC="$ROOT" -DOUTFILE="$WORK/big-setup.exe" \
  "$ROOT/packaging/windows/tarnwick.nsi" >"$WORK/makensis-big.log" 2>&1 || cat "$WORK/makensis-big.log"
before_tree=$(tree_hash)
wine "$WORK/big-setup.exe" /S >"$WORK/install-killed.log" 2>&1 &
setup_pid=$!
for _ in $(seq 3000); do
  [ -e "$INST/.setup-new/static/assets/big.bin" ] && break
  sleep 0.01
done
kill -KILL "$setup_pid" 2>/dev/null
wait "$setup_pid" 2>/dev/null
wineserver -w 2>/dev/null || true
check "update killed while writing: it was writing the new files" test -d "$INST/.setup-new"
check "update killed while writing: the old files unchanged" test "$(tree_hash)" = "$before_tree"
check "update killed while writing: entry still at 0.0.1" test "$(reg_value DisplayVersion)" = 0.0.1
check "update killed while writing: the old version starts" old_version_starts

# An update that cannot move a folder of the old version aside (immutable, so not even root can
# rename it) after it moved others: all goes back, the status is not 0, the old version starts.
if chattr +i "$INST/static/img" 2>/dev/null; then
  before_tree=$(tree_hash)
  wine "$SETUP" /S >"$WORK/install-stuck.log" 2>&1
  rc=$?
  chattr -i "$INST/static/img"
  check "update that cannot replace a folder: non-zero status ($rc)" test $rc -ne 0
  check "update that cannot replace a folder: the old files back in place" \
    test "$(tree_hash)" = "$before_tree" -a ! -e "$INST/.setup-new" -a ! -e "$INST/.setup-old"
  check "update that cannot replace a folder: entry still at 0.0.1" test "$(reg_value DisplayVersion)" = 0.0.1
  check "update that cannot replace a folder: the old version starts" old_version_starts
else
  echo "skip the update that cannot replace a folder (no immutable files here)"
fi

# A user's settings and an uploaded background, then the upgrade.
printf '{\r\n    "user": {\r\n        "inputPath": "D:\\\\壁纸"\r\n    }\r\n}' >"$INST/config.json"
mkdir -p "$INST/static/assets/images/background"
printf 'png' >"$INST/static/assets/images/background/天空.png"
before=$(sha256sum <"$INST/config.json")
# The record of installed entries is only a file: one that names the user's data, the folders
# holding it or a path out of the install folder never makes the update move or remove those.
mkdir -p "$INST/../outside-keep"
printf 'keep' >"$INST/../outside-keep/f.txt"
printf 'file config.json\r\ndir static\r\ndir static\\assets\\images\r\ndir static\\assets\\images\\background\r\ndir ..\\outside-keep\r\ndir static/assets\r\ndir templates\\\r\n' \
  >>"$INST/Uninstall.entries"
wine "$SETUP" /S >"$WORK/install-new.log" 2>&1
rc=$?
check "upgrade: status 0" test $rc -eq 0
check "upgrade: config.json kept" test "$(sha256sum <"$INST/config.json")" = "$before"
check "upgrade: uploaded background kept" test -f "$INST/static/assets/images/background/天空.png"
check "upgrade: a recorded path out of the install folder untouched" test -f "$INST/../outside-keep/f.txt"
check "upgrade: uninstall entry at version $version" test "$(reg_value DisplayVersion)" = "$version"
check "upgrade: a file of the old release is gone" test ! -e "$INST/templates/gone.html"
check "upgrade: program in place" test -f "$INST/Tarnwick.exe" -a -f "$INST/templates/index.html"
check "upgrade: the program files are this release's" bash -c 'cmp -s "$1/Tarnwick.exe" "$2/Tarnwick.exe" && diff -r "$1/templates" "$2/templates" >/dev/null' _ "$INST" "$OUT/dist/Tarnwick"
check "upgrade: no unpacked or old version left beside it" test ! -e "$INST/.setup-new" -a ! -e "$INST/.setup-old"
check "upgrade: the entries recorded for the next update" grep -q '^dir templates' "$INST/Uninstall.entries"
check "upgrade: the uninstaller is there" test -f "$INST/Uninstall.exe"

# The uninstaller runs from a copy of itself and returns at once: wait for its work.
wine "$INST/Uninstall.exe" /S >"$WORK/uninstall.log" 2>&1
for _ in $(seq 300); do
  [ ! -e "$INST/Tarnwick.exe" ] && entry_gone && break
  sleep 0.1
done
wineserver -w 2>/dev/null || true
check "uninstall: program files removed" bash -c '[ ! -e "$1/Tarnwick.exe" ] && [ ! -e "$1/Uninstall.exe" ] && [ ! -e "$1/templates" ] && [ ! -e "$1/static/js" ] && [ ! -e "$1/static/assets/RePKG.exe" ]' _ "$INST"
check "uninstall: entry removed" entry_gone
check "uninstall: shortcuts removed" bash -c '[ ! -e "$1" ] && [ ! -e "$2" ]' _ "$MENU_LNK" "$DESK_LNK"
check "silent uninstall keeps the settings" test "$(sha256sum <"$INST/config.json" 2>/dev/null)" = "$before"
check "silent uninstall keeps the backgrounds" test -f "$INST/static/assets/images/background/天空.png"

echo "installer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
