#!/usr/bin/env bash
# Builds the Debian package of Tarnwick from the shipped build:
#   build-deb/tarnwick_<version>_amd64.deb
#
#   /usr/lib/tarnwick/            the program, libtarnwick-window.so, templates/, static/ and the
#                                 unpacker as static/assets/RePKG.exe (the default RePKG path)
#   /usr/bin/tarnwick             -> /usr/lib/tarnwick/tarnwick (always opens the window)
#   /usr/bin/tarnwick-unpack      -> /usr/lib/tarnwick/static/assets/RePKG.exe
#   /usr/share/applications/, /usr/share/icons/hicolor/, /usr/share/metainfo/
#
# Depends come from dpkg-shlibdeps on the program and the unpacker; the window module's
# libraries (GTK, WebKitGTK) and the fonts of the pages are Recommends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-deb
BUILD=$OUT/build
STAGE=$OUT/root
LIB=/usr/lib/tarnwick
APP_ID=org.tarnwick.Tarnwick
CONVERT=/usr/bin/convert  # Debian's ImageMagick, as scripts/make_icon.sh uses
# Debian's usual variables name the maintainer; the default is no one's real address.
MAINTAINER="${DEBFULLNAME:-Tarnwick developers} <${DEBEMAIL:-tarnwick@localhost}>"
log() { echo "package-deb: $*"; }

bash scripts/setup.sh

mkdir -p "$OUT"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
log "building the shipped program"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SHIPPED=ON \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF "${launcher[@]}" >"$OUT/configure.log" 2>&1 ||
  { tail -n 30 "$OUT/configure.log"; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-4}" >"$OUT/build.log" 2>&1 || { tail -n 40 "$OUT/build.log"; exit 1; }
version=$(sed -n 's/^#define TARNWICK_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/tarnwick_version.h")
[ -n "$version" ] || { echo "package-deb: no version in the build" >&2; exit 1; }
arch=$(dpkg --print-architecture)

rm -rf "$STAGE"
DESTDIR=$STAGE cmake --install "$BUILD" --prefix "$LIB" >/dev/null
[ -f "$STAGE$LIB/libtarnwick-window.so" ] || { echo "package-deb: the window module was not built" >&2; exit 1; }
strip --strip-unneeded "$STAGE$LIB/tarnwick" "$STAGE$LIB/static/assets/RePKG.exe" \
  "$STAGE$LIB/libtarnwick-window.so"
chmod 0644 "$STAGE$LIB/libtarnwick-window.so"
# Only files the program reads: no build leftovers in its folder.
rm -f "$STAGE$LIB/config.json"
rm -rf "$STAGE$LIB/static/assets/images/background"

mkdir -p "$STAGE/usr/bin"
# Relative links, so that the package also works unpacked under another root.
ln -s ../lib/tarnwick/tarnwick "$STAGE/usr/bin/tarnwick"
ln -s ../lib/tarnwick/static/assets/RePKG.exe "$STAGE/usr/bin/tarnwick-unpack"

install -D -m 0644 packaging/$APP_ID.desktop "$STAGE/usr/share/applications/$APP_ID.desktop"
mkdir -p "$STAGE/usr/share/metainfo"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)" +%F)/" \
  packaging/$APP_ID.metainfo.xml.in > "$STAGE/usr/share/metainfo/$APP_ID.metainfo.xml"

# The hicolor icons, drawn from the project's own icon.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$CONVERT" -background none -density 96 mvg:scripts/icon/icon.mvg -resize 256x256 -depth 8 "$work/256.png"
for size in 16 22 24 32 48 64 128 256; do
  dir=$STAGE/usr/share/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  "$CONVERT" "$work/256.png" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$dir/tarnwick.png"
  chmod 0644 "$dir/tarnwick.png"
done

doc=$STAGE/usr/share/doc/tarnwick
mkdir -p "$doc"
cat > "$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarnwick

Files: *
Copyright: 2026 The Tarnwick developers
License: see the source of this package
COPYRIGHT
printf 'tarnwick (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$MAINTAINER" "$(date -u -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")" |
  gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc"/*

# Depends from the libraries the program and the unpacker link; the window's as Recommends.
mkdir -p "$work/debian"
printf 'Source: tarnwick\n\nPackage: tarnwick\nArchitecture: any\n' > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info \
  -e"$STAGE$LIB/tarnwick" -e"$STAGE$LIB/static/assets/RePKG.exe" \
  -dRecommends -e"$STAGE$LIB/libtarnwick-window.so" 2>"$work/shlibdeps.err") ||
  { cat "$work/shlibdeps.err" >&2; exit 1; }
field() { sed -n "s/^shlibs:$1=//p" <<<"$shlibs"; }
depends=$(field Depends)
recommends=$(field Recommends)
recommends="${recommends:+$recommends, }fonts-noto-cjk, fonts-noto-color-emoji"

size=$(du -sk --apparent-size "$STAGE" | cut -f1)
mkdir -p "$STAGE/DEBIAN"
cat > "$STAGE/DEBIAN/control" <<CONTROL
Package: tarnwick
Version: $version
Architecture: $arch
Maintainer: $MAINTAINER
Installed-Size: $size
Depends: $depends
Recommends: $recommends
Section: utils
Priority: optional
Description: find and extract Wallpaper Engine projects
 Tarnwick finds Wallpaper Engine projects on disk (normally Steam's workshop
 folder), lists them with their metadata and preview images, and extracts them
 into an output folder: scene packages are unpacked and their textures
 converted to images, video, web and application projects are copied whole.
 It shows its pages in a window of its own. Its texts are in Simplified
 Chinese.
CONTROL

deb=$OUT/tarnwick_${version}_${arch}.deb
rm -f "$OUT"/tarnwick_*.deb
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$deb" >/dev/null
rm -rf "$STAGE/DEBIAN"
log "done: $deb ($(du -k "$deb" | cut -f1) KiB)"
