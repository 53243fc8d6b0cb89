#!/usr/bin/env bash
# Builds the Windows programs and their tests with mingw-w64 and runs them under Wine:
#   - every C++ test program (one process per test, as on Linux), the HTTP tests against the real
#     service included;
#   - the real programs from Linux: tarnwick-serve.exe answering curl, Steam detection from values
#     written with `wine reg add`, and the shipped Tarnwick.exe in desktop mode (a stand-in Edge
#     registered in the registry, and the missing-Edge failure).
#   - before any of that, the DLLs that the programs in the zip import: only those every
#     Windows 10 has.
# Ends with "windows: N passed, M failed" and a non-zero status when anything failed.
#
# Wine runs in a prefix of its own under build-win/ (made once per run), headless, with its
# server kept warm; every output goes to files (writes to /dev/null are very slow under Wine).
# The build runs here (it may fetch packages); the tests run in a network namespace of their own
# (scripts/private-net.sh), where desktop mode finds ports 5000-5009 free whatever this machine
# runs. Where none can be made and one of those ports is taken, the desktop-mode checks are
# skipped with the reason printed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-win
BUILD=$OUT/build
RUN=$OUT/run
jobs=${TARNWICK_JOBS:-$(nproc)}  # TARNWICK_JOBS: fewer, on a shared machine
. scripts/private-net.sh

if [ -z "${TARNWICK_WINDOWS_BUILT:-}" ]; then
  bash scripts/build-windows.sh --tests
  if [ -z "$(private_net_unavailable)" ] && [ -z "${TARNWICK_PRIVATE_NET:-}" ]; then
    TARNWICK_WINDOWS_BUILT=1 in_private_net bash "$ROOT/scripts/test-windows.sh" "$@"
    exit
  fi
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "windows: FAILED: $*"; }

rm -rf "$RUN"
mkdir -p "$RUN"

# --- the DLLs the shipped programs import --------------------------------------------------
# A DLL beside the program or in Wine is not on a stock Windows: every .exe and .dll in the zip
# may import only system DLLs that every Windows 10 has. The UCRT's api-ms-win-crt-* DLLs
# count only for a toolchain that targets the UCRT (Debian's mingw-w64 targets msvcrt.dll).
system_dlls="kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 ws2_32 mswsock msvcrt comctl32
  comdlg32 shlwapi version bcrypt crypt32 secur32 iphlpapi winmm uxtheme dwmapi userenv ntdll
  imm32 rpcrt4 setupapi"
ucrt=no
echo '#include <stdio.h>' | x86_64-w64-mingw32-gcc-posix -dM -E - 2>/dev/null |
  grep -q '^#define _UCRT' && ucrt=yes
echo "windows: the DLLs imported by the programs in the zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$OUT/Tarnwick-windows-x64.zip" "$RUN/zip"
programs=$(cd "$RUN/zip" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
for want in Tarnwick/Tarnwick.exe Tarnwick/static/assets/RePKG.exe; do
  grep -qxF "$want" <<<"$programs" || fail "$want is not in the zip"
done
while IFS= read -r program; do
  [ -n "$program" ] || continue
  foreign=""
  for dll in $(x86_64-w64-mingw32-objdump -p "$RUN/zip/$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    name=$(tr 'A-Z' 'a-z' <<<"${dll%.*}")
    case " $(echo $system_dlls) " in *" $name "*) continue ;; esac
    [ $ucrt = yes ] && case $name in api-ms-win-crt-*|ucrtbase) continue ;; esac
    foreign="$foreign $dll"
  done
  if [ -z "$foreign" ]; then pass; else fail "$program imports DLLs a stock Windows lacks:$foreign"; fi
done <<<"$programs"

mkdir -p "$RUN/home"
export WINEPREFIX=$RUN/prefix WINEARCH=win64 WINEDEBUG=-all
# No menu entries or file associations of Wine's under the home folder.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
export HOME=$RUN/home XDG_CONFIG_HOME=$RUN/home/.config XDG_DATA_HOME=$RUN/home/.local/share \
  XDG_CACHE_HOME=$RUN/home/.cache
unset DISPLAY WAYLAND_DISPLAY

# Ends whatever Wine processes of this prefix are left, when the run ends in any way.
cleanup() {
  for pid in "${started[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
started=()
trap cleanup EXIT

echo "windows: preparing the Wine prefix"
wineboot -u >"$RUN/wineboot.log" 2>&1
wineserver -w
wineserver -p30 # stays up 30 s after the last program; every test run below starts at once
wine cmd /c exit >"$RUN/warm.log" 2>&1

# --- the C++ tests -------------------------------------------------------------------------
# Twice: in Wine's default code page 1252 (an English Windows) and in code page 936 (a Chinese
# Windows, GBK). Wine takes the code page from the Unix locale and maps file names through its
# character set, so the Chinese locale is compiled into the run folder (nothing system-wide).
mkdir -p "$RUN/locale"
localedef -i zh_CN -f UTF-8 "$RUN/locale/zh_CN.UTF-8" >"$RUN/localedef.log" 2>&1 ||
  { cat "$RUN/localedef.log"; fail "could not compile the zh_CN.UTF-8 locale"; }
skipped=0
ctest_pass() {  # name, then environment assignments
  local name=$1 log="$RUN/ctest-$1.log"
  shift
  echo "windows: C++ tests under Wine ($name)"
  set +e
  env "$@" ctest --test-dir "$BUILD" -L unit -j "$jobs" --timeout 120 --output-on-failure \
    >"$log" 2>&1
  local rc=$?
  set -e
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" || true)
  # CTest counts a skipped test as not failed; here it counts as neither passed nor failed.
  local skips
  skips=$(grep -c '\*\*\*Skipped' "$log" || true)
  if [ -z "$summary" ]; then
    tail -n 40 "$log"
    fail "ctest ($name) gave no summary (status $rc)"
    return
  fi
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  # Under a loaded machine Wine now and then fails to start a test program at all (no line of
  # output, 0.0 s). Failed tests run once more, alone; those that pass then are named here.
  if [ "$bad" != 0 ]; then
    local again="$RUN/ctest-$name-again.log"
    set +e
    env "$@" ctest --test-dir "$BUILD" --rerun-failed -j 1 --timeout 120 --output-on-failure \
      >"$again" 2>&1
    set -e
    if grep -qE '^100% tests passed' "$again"; then
      echo "windows: passed only when run again ($name):"
      sed -n '/The following tests FAILED/,/Errors while running/p' "$log" | grep -E '^\s+[0-9]+ - '
      bad=0
    fi
  fi
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
  if [ "$bad" != 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    echo "windows: details in $log"
  fi
}
ctest_pass cp1252 LC_ALL=C.UTF-8
ctest_pass cp936 LOCPATH="$RUN/locale" LC_ALL=zh_CN.UTF-8

# --- the real programs, driven from Linux ----------------------------------------------------
WORK=$RUN/work
mkdir -p "$WORK"
winpath() { echo "Z:$(sed 's|/|\\|g' <<<"$1")"; }

# A free port on 127.0.0.1, asked of Linux.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_http() {  # url -> 0 once it answers
  for _ in $(seq 1 100); do
    curl -fs -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  return 1
}

json_get() {  # file expression (Python on the parsed JSON as d)
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding="utf-8")); print(eval(sys.argv[2]))' "$1" "$2"
}

# 1. The service under Wine answers a Linux client; Steam is detected from the registry.
app="$WORK/应用 目录"
mkdir -p "$app/templates" "$app/static/js"
printf '<!doctype html><meta charset="utf-8"><title>Tarnwick</title>库' >"$app/templates/index.html"
printf '<!doctype html><title>设置</title>' >"$app/templates/settings.html"
printf 'export const x = 1;\n' >"$app/static/js/app.js"
steam="$WORK/Steam 库"
mkdir -p "$steam/steamapps/common/wallpaper_engine" "$steam/steamapps/workshop/content/431960"
printf 'MZ' >"$steam/steam.exe"
printf '"AppState"\n{\n\t"appid"\t\t"431960"\n\t"name"\t\t"Wallpaper Engine"\n\t"installdir"\t\t"wallpaper_engine"\n}\n' \
  >"$steam/steamapps/appmanifest_431960.acf"
steam_win=$(winpath "$steam")
wine reg add 'HKCU\SOFTWARE\Valve\Steam' /v InstallPath /t REG_SZ /d "$steam_win" /f \
  >"$RUN/reg.log" 2>&1

port=$(free_port)
wine "$BUILD/tarnwick-serve.exe" --app-dir "$(winpath "$app")" --port "$port" \
  >"$RUN/serve.out" 2>"$RUN/serve.err" &
started+=($!)
if wait_http "http://127.0.0.1:$port/"; then
  curl -s "http://127.0.0.1:$port/" -o "$RUN/index.html"
  if grep -q '库' "$RUN/index.html"; then pass; else fail "index page"; fi
  ct=$(curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:$port/static/js/app.js")
  if [ "$ct" = "application/javascript" ]; then pass; else fail "script content type: $ct"; fi
  curl -s "http://127.0.0.1:$port/api/steam/detect" -o "$RUN/detect.json"
  expect_steam=$steam_win
  got=$(json_get "$RUN/detect.json" 'd["data"]["steam_path"]')
  if [ "$got" = "$expect_steam" ]; then pass; else fail "detected Steam: $got"; fi
  got=$(json_get "$RUN/detect.json" 'd["data"]["workshop_path"]')
  if [ "$got" = "$expect_steam\\steamapps\\workshop\\content\\431960" ]; then pass; else fail "workshop: $got"; fi
  got=$(json_get "$RUN/detect.json" 'd["data"]["wallpaper_projects_my"]')
  if [ "$got" = "$expect_steam\\steamapps\\common\\wallpaper_engine\\projects\\myprojects" ]; then pass
  else fail "myprojects: $got"; fi
  # A scan of a folder with a Chinese name, through the wide file functions.
  mkdir -p "$WORK/壁纸/项目 一"
  printf '{"title": "标题", "type": "video", "file": "视频.mp4"}' >"$WORK/壁纸/项目 一/project.json"
  printf 'x' >"$WORK/壁纸/项目 一/视频.mp4"
  python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1]}))' "$(winpath "$WORK/壁纸")" >"$RUN/scan-body.json"
  curl -s -H 'Content-Type: application/json' --data-binary "@$RUN/scan-body.json" \
    "http://127.0.0.1:$port/api/scan" -o "$RUN/scan.json"
  got=$(json_get "$RUN/scan.json" 'd["data"]["files"][0]["title"] + "|" + d["data"]["files"][0]["name"]')
  if [ "$got" = "标题|视频.mp4" ]; then pass; else fail "scan: $got"; fi
  # Links: Wine shows a Linux symbolic link to a folder as a reparse point, as Windows shows a
  # junction. What a link leads to is never deleted or emptied.
  links=$WORK/链接
  mkdir -p "$links/目标/内容" "$links/外层/子"
  printf 'keep' >"$links/目标/内容/f.txt"
  ln -s "$links/目标" "$links/指向目标"
  ln -s "$links/目标" "$links/外层/子/里链接"
  printf 'x' >"$links/外层/a.txt"
  python3 -c 'import json,sys; print(json.dumps({"dirPaths": sys.argv[1:]}))' \
    "$(winpath "$links/指向目标")" "$(winpath "$links/外层")" >"$RUN/delete-body.json"
  curl -s -H 'Content-Type: application/json' --data-binary "@$RUN/delete-body.json" \
    "http://127.0.0.1:$port/api/output/delete" -o "$RUN/delete.json"
  got=$(json_get "$RUN/delete.json" 'd["data"]["results"][0]["error"]')
  if [ "$got" = "不能删除指向文件夹的链接" ]; then pass; else fail "delete of a folder link: $got"; fi
  # (Wine cannot remove a folder link at all, so the second entry fails there; Windows removes
  # a junction as an entry.)
  if [ -f "$links/目标/内容/f.txt" ] && [ -L "$links/指向目标" ] && [ ! -e "$links/外层/a.txt" ]; then pass
  else fail "delete went through a link: $(cd "$links" && find . | sort | tr '\n' ' ')"; fi

  # Extraction with overwrite onto an output folder that holds a link to a folder elsewhere:
  # the old output goes, what the link leads to stays.
  mkdir -p "$links/输入/视频一" "$links/输出/视频一"
  printf '{"title": "一", "type": "video", "file": "v.mp4"}' >"$links/输入/视频一/project.json"
  printf 'mp4' >"$links/输入/视频一/v.mp4"
  ln -s "$links/目标" "$links/输出/视频一/旧链接"
  extract() {  # input output -> the log messages of the finished task, one per line
    python3 -c 'import json,sys; print(json.dumps({"inputPath": sys.argv[1], "outputPath": sys.argv[2], "repkgPath": sys.argv[3], "options": {"overwrite": True, "copyPreview": False}}))' \
      "$1" "$2" "$(winpath "$BUILD/tests/fake-repkg.exe")" >"$RUN/extract-body.json"
    curl -s -H 'Content-Type: application/json' --data-binary "@$RUN/extract-body.json" \
      "http://127.0.0.1:$port/api/extract" -o "$RUN/extract-start.json"
    for _ in $(seq 1 300); do
      curl -s "http://127.0.0.1:$port/api/progress" -o "$RUN/progress.json"
      if [ "$(json_get "$RUN/progress.json" 'not d["data"]["isRunning"] and len(d["data"]["logs"]) > 0')" = True ]; then
        break
      fi
      sleep 0.1
    done
    json_get "$RUN/progress.json" '"\n".join(e["message"] for e in d["data"]["logs"])'
  }
  extract "$(winpath "$links/输入")" "$(winpath "$links/输出")" >"$RUN/extract-link.log"
  if [ -f "$links/目标/内容/f.txt" ]; then pass
  else fail "overwrite went through a link in the old output: $(cat "$RUN/extract-link.log")"; fi
  # The output folder set to the input folder in other letters: the same folder on Windows,
  # so the copy guard refuses it and the project stays whole.
  extract "$(winpath "$links/输入")" "$(winpath "$links/输入" | tr 'a-z' 'A-Z')" >"$RUN/extract-same.log"
  if grep -q '项目输出目录就是项目目录本身' "$RUN/extract-same.log" && [ -f "$links/输入/视频一/v.mp4" ]; then pass
  else fail "output folder = input folder in other letters: $(cat "$RUN/extract-same.log")"; fi

  # A link inside the library back to the library itself is not walked into: one project, once.
  mkdir -p "$links/库/项目"
  printf '{"title": "环", "type": "video", "file": "v.mp4"}' >"$links/库/项目/project.json"
  printf 'mp4' >"$links/库/项目/v.mp4"
  ln -s "$links/库" "$links/库/项目/回到库"
  python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1]}))' "$(winpath "$links/库")" >"$RUN/scan-loop-body.json"
  curl -s --max-time 60 -H 'Content-Type: application/json' --data-binary "@$RUN/scan-loop-body.json" \
    "http://127.0.0.1:$port/api/scan" -o "$RUN/scan-loop.json"
  got=$(json_get "$RUN/scan-loop.json" 'len(d["data"]["files"])' 2>&1 || true)
  if [ "$got" = 1 ]; then pass; else fail "scan of a library with a link loop: $got projects"; fi

  # The port search passes over the port that this service holds.
  if ! wine "$BUILD/tarnwick-serve.exe" --app-dir "$(winpath "$app")" --port "$port" \
      >"$RUN/serve2.out" 2>"$RUN/serve2.err"; then pass; else fail "second bind on $port succeeded"; fi
else
  fail "tarnwick-serve.exe did not answer on $port"
  cat "$RUN/serve.err"
fi
kill "${started[-1]}" 2>/dev/null || true

# 2. The unpacker never writes through a link (a junction on Windows) in the output folder.
unpack_dir=$WORK/解包
mkdir -p "$unpack_dir/源/materials" "$unpack_dir/输出" "$unpack_dir/别处"
printf '{}' >"$unpack_dir/源/materials/x.json"
wine "$BUILD/unpack/tarnwick-unpack.exe" pack -o "$(winpath "$unpack_dir/scene.pkg")" \
  "$(winpath "$unpack_dir/源")" >"$RUN/pack.out" 2>"$RUN/pack.err" || true
ln -s "$unpack_dir/别处" "$unpack_dir/输出/materials"
set +e
wine "$BUILD/unpack/tarnwick-unpack.exe" extract -o "$(winpath "$unpack_dir/输出")" \
  "$(winpath "$unpack_dir/scene.pkg")" >"$RUN/unpack-link.out" 2>"$RUN/unpack-link.err"
rc=$?
set -e
if [ -f "$unpack_dir/scene.pkg" ] && [ $rc != 0 ] && [ -z "$(ls -A "$unpack_dir/别处")" ]; then pass
else fail "unpacker and a link in the output: status $rc, $(ls -A "$unpack_dir/别处") $(cat "$RUN/unpack-link.err")"; fi

# 3. The unpacker's output: the ANSI code page for a caller that asks for nothing (what RePKG's
# callers read), UTF-8 after a byte order mark when TARNWICK_OUTPUT=utf-8 says the caller is
# Tarnwick's service (names outside the code page then arrive whole).
names_dir=$WORK/名字
mkdir -p "$names_dir/源"
for name in café 圈 круг3; do printf '{}' >"$names_dir/源/$name.json"; done
wine "$BUILD/unpack/tarnwick-unpack.exe" pack -o "$(winpath "$names_dir/scene.pkg")" \
  "$(winpath "$names_dir/源")" >"$RUN/pack-names.out" 2>"$RUN/pack-names.err" || true
mkdir -p "$WORK/源-ascii"
printf '{}' >"$WORK/源-ascii/scene.json"
wine "$BUILD/unpack/tarnwick-unpack.exe" pack -o "$(winpath "$WORK/scene-ascii.pkg")" \
  "$(winpath "$WORK/源-ascii")" >"$RUN/pack-ascii.out" 2>"$RUN/pack-ascii.err" || true
for mode in ansi utf-8; do
  set +e
  if [ $mode = utf-8 ]; then
    TARNWICK_OUTPUT=utf-8 LC_ALL=C.UTF-8 wine "$BUILD/unpack/tarnwick-unpack.exe" extract --overwrite \
      -o "$(winpath "$names_dir/出-$mode")" "$(winpath "$names_dir/scene.pkg")" \
      >"$RUN/unpack-$mode.out" 2>"$RUN/unpack-$mode.err"
  else
    LC_ALL=C.UTF-8 wine "$BUILD/unpack/tarnwick-unpack.exe" extract --overwrite \
      -o "$(winpath "$names_dir/出-$mode")" "$(winpath "$names_dir/scene.pkg")" \
      >"$RUN/unpack-$mode.out" 2>"$RUN/unpack-$mode.err"
  fi
  rc=$?
  set -e
  got=$(python3 - "$RUN/unpack-$mode.out" "$mode" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
if sys.argv[2] == "utf-8":
    ok = data.startswith(b"\xef\xbb\xbf") and data.count(b"\xef\xbb\xbf") == 1 and all(
        ("Extracting: " + n + ".json").encode() in data for n in ("café", "圈", "круг3"))
else:  # code page 1252: é as one byte, the others as "?"; the messages in English alone
    ok = not data.startswith(b"\xef\xbb\xbf") and b"Extracting: caf\xe9.json" in data \
        and b"Extracting: ?.json" in data \
        and b"\nExtraction complete: 3 entries extracted, 0 skipped" in data \
        and b"### Extracting package: " in data and b" entries)" in data
print("ok" if ok else repr(data[:300]))
PY
)
  if [ $rc = 0 ] && [ "$got" = ok ]; then pass; else fail "unpacker output ($mode): status $rc, $got"; fi
done
# Its messages redirected in code page 1252 (a Western Windows): English alone, where the
# Chinese would be "?"; in code page 936 (a Chinese Windows) English with the Chinese in
# brackets, and the Chinese-only reasons, as on Linux.
for cp in 1252 936; do
  env_cp=(LC_ALL=C.UTF-8)
  [ $cp = 936 ] && env_cp=(LOCPATH="$RUN/locale" LC_ALL=zh_CN.UTF-8)
  set +e
  env "${env_cp[@]}" wine "$BUILD/unpack/tarnwick-unpack.exe" extract --overwrite \
    -o "$(winpath "$WORK/out-$cp")" "$(winpath "$WORK/scene-ascii.pkg")" \
    >"$RUN/unpack-cp$cp.out" 2>"$RUN/unpack-cp$cp.err"
  env "${env_cp[@]}" wine "$BUILD/unpack/tarnwick-unpack.exe" extract \
    -o "$(winpath "$WORK/out-$cp")" "$(winpath "$WORK/missing.pkg")" \
    >"$RUN/unpack-missing-cp$cp.out" 2>"$RUN/unpack-missing-cp$cp.err"
  rc=$?
  set -e
  got=$(python3 - "$cp" "$RUN/unpack-cp$cp.out" "$RUN/unpack-missing-cp$cp.err" <<'PY'
import sys
cp, out, err = sys.argv[1], open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
if cp == "1252":
    want_out = [b"### Extracting package: ", b"Extraction complete: 1 entries extracted, 0 skipped"]
    want_err = [b"Error: input not found: Z:"]
    clean = b"?" not in out + err
else:
    out, err = out.decode("gbk"), err.decode("gbk")
    want_out = ["### Extracting package（正在解包）: ", "Extraction complete（解包完成）: 1 entries extracted（条目）"]
    want_err = ["错误: 找不到输入: Z:"]
    clean = "?" not in out + err
missing = [w for w in want_out if w not in out] + [w for w in want_err if w not in err]
print("ok" if clean and not missing else repr((missing, out[:300], err[:200])))
PY
)
  if [ $rc = 1 ] && [ "$got" = ok ]; then pass; else fail "unpacker messages in code page $cp: status $rc, $got"; fi
done

# 4. Desktop mode of the shipped program: Edge missing, then a stand-in Edge from the registry.
# Linux ids of the stand-in Edge processes of this run (Wine runs each Windows process as a
# Linux process; the copy of the stand-in lies in this run's folder).
edge_pids() {
  local pid
  for pid in $(pgrep -f 'fake-edge\.exe' || true); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}

desktop_checks() {
  DIST=$OUT/dist/Tarnwick
  ship=$WORK/Tarnwick
  rm -rf "$ship" && cp -r "$DIST" "$ship"
  # The command line: --help and --version print and end; --web --port N serves on N without
  # a window; an unknown option is noted on stderr.
  set +e
  wine "$ship/Tarnwick.exe" --help >"$RUN/help.out" 2>"$RUN/help.err"
  rc=$?
  set -e
  if [ $rc = 0 ] && head -n1 "$RUN/help.out" | grep -q '^Usage: tarnwick'; then pass
  else fail "Tarnwick.exe --help: status $rc, $(head -c 200 "$RUN/help.out")"; fi
  set +e
  wine "$ship/Tarnwick.exe" --version >"$RUN/version.out" 2>"$RUN/version.err"
  rc=$?
  set -e
  if [ $rc = 0 ] && [ "$(tr -d '\r' <"$RUN/version.out")" = "Tarnwick $(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")" ]; then pass
  else fail "Tarnwick.exe --version: status $rc, $(cat "$RUN/version.out")"; fi
  web_port=$(free_port)
  wine "$ship/Tarnwick.exe" --web --port "$web_port" --verbose >"$RUN/web.out" 2>"$RUN/web.err" &
  web_pid=$!
  started+=($web_pid)
  if wait_http "http://127.0.0.1:$web_port/api/instance" &&
      curl -s "http://127.0.0.1:$web_port/api/instance" | grep -q '"mode":"web"' &&
      grep -q "^启动 Web 模式: http://127.0.0.1:$web_port" "$RUN/web.out" &&
      grep -q '^忽略未知参数: --verbose' "$RUN/web.err"; then pass
  else fail "Tarnwick.exe --web --port $web_port: $(cat "$RUN/web.out" "$RUN/web.err")"; fi
  # A second start in web mode prints the running one's address and ends.
  set +e
  wine "$ship/Tarnwick.exe" --web >"$RUN/web2.out" 2>"$RUN/web2.err"
  rc=$?
  set -e
  if [ $rc = 0 ] && grep -q "^Tarnwick 已在运行: http://127.0.0.1:$web_port" "$RUN/web2.out"; then pass
  else fail "second Tarnwick.exe --web: status $rc, $(cat "$RUN/web2.out" "$RUN/web2.err")"; fi
  kill -KILL "$web_pid" 2>/dev/null || true
  wait "$web_pid" 2>/dev/null || true

  # No Edge: the pages open in the default browser (the stand-in, registered for http), which
  # holds the log stream open for a while; a second start opens another page of the running
  # one; Tarnwick ends once no page has been open for 30 s.
  cp "$BUILD/tests/fake-edge.exe" "$WORK/fake-browser.exe"
  # (Wine's shell reads the http handler from the machine's classes, not the user's.)
  wine reg add 'HKLM\Software\Classes\http\shell\open\command' /ve /t REG_SZ \
    /d "\"$(winpath "$WORK/fake-browser.exe")\" \"%1\"" /f >>"$RUN/reg.log" 2>&1
  rm -f "$RUN/browser.json" "$RUN/browser2.json" "$RUN/quit.json"
  browser_start=$SECONDS
  FAKE_EDGE_REPORT=$(winpath "$RUN/browser.json") FAKE_EDGE_HOLD_LOGS_MS=5000 \
    wine "$ship/Tarnwick.exe" >"$RUN/browser.out" 2>"$RUN/browser.err" &
  browser_pid=$!
  started+=($browser_pid)
  browser_port=""
  for _ in $(seq 1 200); do
    browser_port=$(sed -n 's|.*页面已在默认浏览器中打开: http://127.0.0.1:\([0-9]*\).*|\1|p' "$RUN/browser.out" 2>/dev/null || true)
    [ -n "$browser_port" ] && break
    sleep 0.1
  done
  if [ -n "$browser_port" ]; then pass
  else fail "no Edge: no line about the default browser: $(cat "$RUN/browser.out" "$RUN/browser.err")"; fi
  set +e
  FAKE_EDGE_REPORT=$(winpath "$RUN/browser2.json") wine "$ship/Tarnwick.exe" >"$RUN/browser2.out" 2>"$RUN/browser2.err"
  rc=$?
  set -e
  for _ in $(seq 1 100); do [ -f "$RUN/browser2.json" ] && break; sleep 0.1; done
  if [ $rc = 0 ] && grep -q "^Tarnwick 已在运行，已在浏览器中打开新页面: http://127.0.0.1:$browser_port" "$RUN/browser2.out" &&
      [ "$(json_get "$RUN/browser2.json" 'd["args"][1]')" = "http://127.0.0.1:$browser_port" ]; then pass
  else fail "second start beside browser mode: status $rc, $(cat "$RUN/browser2.out" "$RUN/browser2.err")"; fi
  set +e
  timeout 90 tail --pid="$browser_pid" -f /dev/null
  wait "$browser_pid"
  rc=$?
  set -e
  took=$((SECONDS - browser_start))
  if [ $rc = 0 ] && [ -f "$RUN/browser.json" ] && [ $took -ge 33 ] &&
      grep -q '没有打开的页面，Tarnwick 退出' "$RUN/browser.out"; then pass
  else fail "browser mode: status $rc after $took s, $(cat "$RUN/browser.out" "$RUN/browser.err")"; fi
  if [ -f "$RUN/browser.json" ] &&
      [ "$(json_get "$RUN/browser.json" 'json.loads(d["instance"])["data"]["mode"]' 2>&1)" = browser ]; then pass
  else fail "browser mode: the page was not told it is in the browser: $(cat "$RUN/browser.json" 2>&1)"; fi
  # "退出" chosen in the page ends it at once.
  set +e
  FAKE_EDGE_REPORT=$(winpath "$RUN/quit.json") FAKE_EDGE_QUIT=1 timeout 60 wine "$ship/Tarnwick.exe" \
    >"$RUN/quit.out" 2>"$RUN/quit.err"
  rc=$?
  set -e
  for _ in $(seq 1 100); do [ -f "$RUN/quit.json" ] && break; sleep 0.1; done
  if [ $rc = 0 ] && [ -f "$RUN/quit.json" ] &&
      [ "$(json_get "$RUN/quit.json" 'json.loads(d["quit"])["success"]')" = True ] &&
      grep -q '已从页面退出' "$RUN/quit.out"; then pass
  else fail "退出 in browser mode: status $rc, $(cat "$RUN/quit.out" "$RUN/quit.err" "$RUN/quit.json" 2>&1)"; fi

  cp "$BUILD/tests/fake-edge.exe" "$WORK/fake-edge.exe"
  wine reg add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
    /d "$(winpath "$WORK/fake-edge.exe")" /f >>"$RUN/reg.log" 2>&1
  set +e
  FAKE_EDGE_REPORT=$(winpath "$RUN/edge-report.json") wine "$ship/Tarnwick.exe" \
    >"$RUN/desktop.out" 2>"$RUN/desktop.err"
  rc=$?
  set -e
  if [ $rc = 0 ] && [ -f "$RUN/edge-report.json" ]; then
    pass
    # The window shows the page's own title: the stand-in read the shipped index page.
    want=$(sed -n 's|.*<title[^>]*>\([^<]*\)</title>.*|\1|p' "$ship/templates/index.html" | head -n1)
    got=$(json_get "$RUN/edge-report.json" 'd["title"]')
    if [ -n "$got" ] && [ "$got" = "$want" ]; then pass; else fail "window page title: $got"; fi
    got=$(json_get "$RUN/edge-report.json" '" ".join(a.split("=")[0] for a in d["args"][1:])')
    if [ "$got" = "--app --user-data-dir --window-size --no-first-run --no-default-browser-check" ]; then pass
    else fail "Edge arguments: $got"; fi
    got=$(json_get "$RUN/edge-report.json" '[a for a in d["args"] if a.startswith("--window-size=")][0]')
    if [ "$got" = "--window-size=1400,900" ]; then pass; else fail "window size: $got"; fi
    got=$(json_get "$RUN/edge-report.json" '[a for a in d["args"] if a.startswith("--user-data-dir=")][0]')
    case "$got" in
      *'\AppData\Local\Tarnwick\EdgeProfile\'*) pass ;;
      *) fail "profile folder: $got" ;;
    esac
  else
    fail "desktop mode with the stand-in Edge: status $rc, $(cat "$RUN/desktop.out")"
  fi

  # Tarnwick ended while the window is open takes the window with it. Ctrl+C on the console ends
  # it quietly with status 0 (Wine turns SIGINT into the console's Ctrl+C event; its default
  # handler also ends with 0, Windows' with STATUS_CONTROL_C_EXIT); SIGKILL stands for an end from
  # outside (Task Manager), where no code of Tarnwick's runs.
  for how in INT KILL; do
    report=$RUN/edge-report-$how.json
    rm -f "$report"
    FAKE_EDGE_REPORT=$(winpath "$report") FAKE_EDGE_WAIT_MS=120000 \
      wine "$ship/Tarnwick.exe" >"$RUN/end-$how.out" 2>"$RUN/end-$how.err" &
    ship_pid=$!
    started+=($ship_pid)
    for _ in $(seq 1 150); do
      [ -f "$report" ] && break
      sleep 0.1
    done
    window=$(edge_pids)
    kill -"$how" "$ship_pid" 2>/dev/null || true
    set +e
    wait "$ship_pid" 2>/dev/null
    rc=$?
    set -e
    if [ ! -f "$report" ] || [ -z "$window" ]; then
      fail "SIG$how in desktop mode: no window was open ($(cat "$RUN/end-$how.out"))"
      continue
    fi
    if [ $how = INT ]; then
      if [ $rc = 0 ]; then pass; else fail "Ctrl+C in desktop mode: status $rc, $(cat "$RUN/end-$how.out")"; fi
    fi
    left=""
    for _ in $(seq 1 100); do
      left=$(for pid in $window; do if [ -d "/proc/$pid" ]; then echo "$pid"; fi; done)
      [ -z "$left" ] && break
      sleep 0.1
    done
    if [ -z "$left" ]; then pass
    else
      fail "the window outlived Tarnwick ended by SIG$how: process $left"
      kill $left 2>/dev/null || true
    fi
  done
}

desktop_skip=""
if [ -z "${TARNWICK_PRIVATE_NET:-}" ]; then
  held=$(held_service_ports)
  [ -n "$held" ] && desktop_skip="taken: $held; $(private_net_unavailable)"
fi
if [ -n "$desktop_skip" ]; then
  echo "windows: skipping the desktop-mode checks (they need ports 5000-5009): $desktop_skip"
else
  desktop_checks
fi

# 4. The installer: silent install, the installed program, upgrade, silent uninstall.
if bash tests/win/installer_test.sh "$OUT"; then pass; else fail "the installer (lines above)"; fi

echo "windows: $passed passed, $failed failed ($skipped Linux-only tests skipped)"
[ "$failed" = 0 ]
