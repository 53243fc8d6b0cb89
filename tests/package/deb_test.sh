#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package-deb.sh, its metadata checked
# with Debian's tools, then unpacked into a temporary root whose program folder is read-only
# (as an installed /usr/lib/tarnwick is for a user) and run there under Xvfb: settings saved
# and read back after a restart, a background uploaded and fetched, an extraction of the
# sample projects with the packaged unpacker.
#
# usage: bash tests/package/deb_test.sh [--no-build]
# As root it runs the program in a private network and mount namespace of its own.
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
. "$ROOT/tests/cli/common.sh"

finish() { echo "deb: $passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }

# The part that runs the program, in its own namespaces (re-entered below).
if [ "${1:-}" = --run-inside ]; then
  TMP=$2 SYS=$3
  ip link set lo up
  # The program's folder read-only, as for a user: a read-only bind mount stops root too.
  mount --make-rprivate /
  mount --bind "$SYS/usr/lib/tarnwick" "$SYS/usr/lib/tarnwick"
  mount -o remount,bind,ro "$SYS/usr/lib/tarnwick"
  exec bash "$HERE/deb_run.sh" "$TMP" "$SYS"
fi

build=yes
[ "${1:-}" = --no-build ] && build=no
TMP=$(mktemp -d /tmp/tarnwick-deb.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

if [ $build = yes ]; then
  bash "$ROOT/scripts/package-deb.sh" >"$TMP/package.log" 2>&1 || { cat "$TMP/package.log"; echo "FAIL package-deb.sh"; failed=1; finish; }
fi
DEB=$(ls "$ROOT"/build-deb/tarnwick_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$DEB" ] || { echo "FAIL no package in build-deb/"; failed=1; finish; }
version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
check "package name carries the CMake version ($version)" test "$(basename "$DEB")" = "tarnwick_${version}_amd64.deb"

# --- metadata --------------------------------------------------------------------------------
dpkg-deb --info "$DEB" >"$TMP/info"
dpkg-deb --contents "$DEB" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's|^\./|/|' >"$TMP/contents"
field() { dpkg-deb --field "$DEB" "$1"; }
check "control: package tarnwick $version" test "$(field Package) $(field Version)" = "tarnwick $version"
has() { grep -q -- "$2" <<<"$1" || { echo "     missing $2 in: $1"; return 1; }; }
depends=$(field Depends) recommends=$(field Recommends)
for lib in libc6 libstdc++6 libre2 libcpp-httplib libspng0 libsquish0 liblz4-1 libgif7 libimagequant0; do
  check "Depends (from dpkg-shlibdeps) holds $lib" has "$depends" "$lib"
done
check "Depends holds xdg-utils (show in file manager)" has "$depends" "xdg-utils"
check "GTK and WebKitGTK are no Depends" bash -c '! grep -qE "gtk|webkit" <<<"$1"' _ "$depends"
for pkg in libgtk-3-0 libwebkit2gtk-4.1-0 fonts-noto-cjk fonts-noto-color-emoji; do
  check "Recommends holds $pkg" has "$recommends" "$pkg"
done
in_package() { grep -qxF -- "$1" "$TMP/contents" || { echo "     not in the package: $1"; return 1; }; }
for path in /usr/lib/tarnwick/tarnwick /usr/lib/tarnwick/tarnwick-launch /usr/lib/tarnwick/libtarnwick-window.so \
  /usr/lib/tarnwick/templates/index.html /usr/lib/tarnwick/templates/settings.html \
  /usr/lib/tarnwick/static/js/index.js /usr/lib/tarnwick/static/assets/RePKG.exe \
  "/usr/bin/tarnwick -> ../lib/tarnwick/tarnwick" \
  "/usr/bin/tarnwick-unpack -> ../lib/tarnwick/static/assets/RePKG.exe" \
  /usr/share/applications/org.tarnwick.Tarnwick.desktop \
  /usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
  /usr/share/doc/tarnwick/copyright \
  /usr/share/man/man1/tarnwick.1.gz /usr/share/man/man1/tarnwick-unpack.1.gz; do
  check "contains $path" in_package "$path"
done
for size in 16 22 24 32 48 64 128 256; do
  check "icon ${size}x${size}" in_package "/usr/share/icons/hicolor/${size}x${size}/apps/tarnwick.png"
done
check "no config.json or uploaded backgrounds in the package" \
  bash -c '! grep -qE "config\.json|images/background" "$1"' _ "$TMP/contents"

SYS=$TMP/root
dpkg-deb -x "$DEB" "$SYS"
for size in 16 48 256; do
  check "icon ${size}x${size} is a ${size}x${size} PNG" \
    test "$(/usr/bin/identify -format '%m %wx%h' "$SYS/usr/share/icons/hicolor/${size}x${size}/apps/tarnwick.png")" = "PNG ${size}x${size}"
done
check "desktop-file-validate" desktop-file-validate "$SYS/usr/share/applications/org.tarnwick.Tarnwick.desktop"
check "desktop entry: Chinese and English comment, icon, categories" bash -c '
  f=$1; grep -qx "Icon=tarnwick" "$f" && grep -qx "Exec=tarnwick" "$f" && grep -q "^Comment=" "$f" &&
  grep -q "^Comment\[zh_CN\]=" "$f" && grep -q "^Categories=" "$f"' _ \
  "$SYS/usr/share/applications/org.tarnwick.Tarnwick.desktop"
check "one set of categories in the desktop entry and the metainfo" bash -c '
  desktop=$(sed -n "s/^Categories=//p" "$1" | tr ";" "\n" | sed "/^$/d" | sort)
  meta=$(sed -n "s|.*<category>\(.*\)</category>.*|\1|p" "$2" | sort)
  [ -n "$desktop" ] && [ "$desktop" = "$meta" ] || { echo "     desktop: $desktop / metainfo: $meta"; exit 1; }' _ \
  "$SYS/usr/share/applications/org.tarnwick.Tarnwick.desktop" "$SYS/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
check "metainfo: project licence GPL-3.0-or-later" grep -q '<project_license>GPL-3.0-or-later</project_license>' \
  "$SYS/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
check "copyright: machine-readable, GPL-3+ with its paragraph, the compiled-in JSON library" bash -c '
  f=$1; head -n1 "$f" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
  grep -qx "License: GPL-3+" "$f" && grep -q "/usr/share/common-licenses/GPL-3" "$f" &&
  grep -q "nlohmann-json" "$f" && grep -qx "License: Expat" "$f"' _ "$SYS/usr/share/doc/tarnwick/copyright"
for page in tarnwick tarnwick-unpack; do
  check "manual page $page renders without warnings" bash -c '
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null); [ -z "$out" ] || { echo "     $out"; exit 1; }' _ \
    "$SYS/usr/share/man/man1/$page.1.gz"
done
check "appstreamcli validate" appstreamcli validate --no-net "$SYS/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
check "metainfo names release $version" grep -q "<release version=\"$version\"" \
  "$SYS/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
if command -v lintian >/dev/null; then
  # Informational tags are shown; the package carries its own overrides, shown with their
  # reasons (--show-overrides makes lintian end with status 2, so only for the listing).
  lintian --fail-on error,warning --display-info "$DEB" >"$TMP/lintian" 2>&1
  lintian_rc=$?
  sed 's/^/     /' "$TMP/lintian"
  lintian --show-overrides "$DEB" 2>&1 | grep -E '^(N: [^ ]|O:)' | sed 's/^/     /' 
  check "lintian: no errors or warnings (status $lintian_rc)" bash -c '[ "$1" -eq 0 ] && ! grep -qE "^(E|W):" "$2"' _ \
    "$lintian_rc" "$TMP/lintian"
else
  check "lintian is installed (scripts/setup.sh)" false
fi

# --- the program, run from the unpacked package -------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  unshare --net --mount bash "$0" --run-inside "$TMP" "$SYS" >"$TMP/run.out" 2>&1
else
  chmod -R a-w "$SYS/usr/lib/tarnwick"
  bash "$HERE/deb_run.sh" "$TMP" "$SYS" >"$TMP/run.out" 2>&1
  chmod -R u+w "$SYS/usr/lib/tarnwick"
fi
cat "$TMP/run.out"
passed=$((passed + $(grep -c '^ok ' "$TMP/run.out")))
failed=$((failed + $(grep -c '^FAIL ' "$TMP/run.out")))
grep -q '^run: finished' "$TMP/run.out" || { echo "FAIL the run did not finish"; failed=$((failed + 1)); }
finish
