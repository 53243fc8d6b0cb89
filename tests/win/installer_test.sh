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
  static/assets/RePKG.exe static/assets/images/icon.ico; do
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

# A user's settings and an uploaded background, then the upgrade.
printf '{\r\n    "user": {\r\n        "inputPath": "D:\\\\壁纸"\r\n    }\r\n}' >"$INST/config.json"
mkdir -p "$INST/static/assets/images/background"
printf 'png' >"$INST/static/assets/images/background/天空.png"
before=$(sha256sum <"$INST/config.json")
wine "$SETUP" /S >"$WORK/install-new.log" 2>&1
rc=$?
check "upgrade: status 0" test $rc -eq 0
check "upgrade: config.json kept" test "$(sha256sum <"$INST/config.json")" = "$before"
check "upgrade: uploaded background kept" test -f "$INST/static/assets/images/background/天空.png"
check "upgrade: uninstall entry at version $version" test "$(reg_value DisplayVersion)" = "$version"
check "upgrade: a file of the old release is gone" test ! -e "$INST/templates/gone.html"
check "upgrade: program in place" test -f "$INST/Tarnwick.exe" -a -f "$INST/templates/index.html"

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
