#!/usr/bin/env bash
# Builds the Debian package of Tarnwick from the shipped build:
#   build-deb/tarnwick_<version>_amd64.deb
#
#   /usr/lib/tarnwick/            the program, tarnwick-launch (which starts each tool run),
#                                 libtarnwick-window.so, templates/, static/ and the unpacker as
#                                 static/assets/RePKG.exe (the default RePKG path)
#   /usr/bin/tarnwick             -> /usr/lib/tarnwick/tarnwick (always opens the window)
#   /usr/bin/tarnwick-unpack      -> /usr/lib/tarnwick/static/assets/RePKG.exe
#   /usr/share/applications/, /usr/share/icons/hicolor/, /usr/share/metainfo/
#   /usr/share/man/man1/          tarnwick.1, tarnwick-unpack.1 (packaging/man/)
#   /usr/share/doc/tarnwick/copyright   machine-readable: GPL-3.0-or-later, and the JSON library
#                                 compiled into both programs
#
# Depends come from dpkg-shlibdeps on the program, its launcher and the unpacker, plus xdg-utils ("show in
# file manager" falls back to xdg-open); the window module's libraries (GTK, WebKitGTK) and the
# fonts of the pages are Recommends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-deb
BUILD=$OUT/build
STAGE=$OUT/root
LIB=/usr/lib/tarnwick
APP_ID=org.tarnwick.Tarnwick
CONVERT=/usr/bin/convert  # Debian's ImageMagick, as scripts/make_icon.sh uses
# Debian's usual variables name the maintainer. The project has no mail address of its own: by
# default the field names the project with a placeholder address, which the package's lintian
# overrides explain; a release build sets DEBEMAIL (and DEBFULLNAME) to a real one.
PLACEHOLDER_EMAIL=tarnwick@localhost
MAINTAINER="${DEBFULLNAME:-Tarnwick developers} <${DEBEMAIL:-$PLACEHOLDER_EMAIL}>"
log() { echo "package-deb: $*"; }

bash scripts/setup.sh

mkdir -p "$OUT"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Debian's hardening flags (stack protector, fortified functions, read-only relocations bound
# at start-up), as a Debian build of the package would use them.
flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
eval "$flags"
log "building the shipped program"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SHIPPED=ON \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >"$OUT/configure.log" 2>&1 ||
  { tail -n 30 "$OUT/configure.log"; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-${TARNWICK_JOBS:-4}}" >"$OUT/build.log" 2>&1 ||
  { tail -n 40 "$OUT/build.log"; exit 1; }
version=$(sed -n 's/^#define TARNWICK_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/tarnwick_version.h")
[ -n "$version" ] || { echo "package-deb: no version in the build" >&2; exit 1; }
arch=$(dpkg --print-architecture)

rm -rf "$STAGE"
DESTDIR=$STAGE cmake --install "$BUILD" --prefix "$LIB" >/dev/null
[ -f "$STAGE$LIB/libtarnwick-window.so" ] || { echo "package-deb: the window module was not built" >&2; exit 1; }
[ -x "$STAGE$LIB/tarnwick-launch" ] || { echo "package-deb: tarnwick-launch was not installed" >&2; exit 1; }
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$STAGE$LIB/tarnwick" "$STAGE$LIB/tarnwick-launch" "$STAGE$LIB/static/assets/RePKG.exe" \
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
json_copyright=$(sed -n '0,/^Copyright: /s/^Copyright: //p' /usr/share/doc/nlohmann-json3-dev/copyright)
[ -n "$json_copyright" ] || { echo "package-deb: no copyright line of nlohmann-json" >&2; exit 1; }
cat > "$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarnwick
Upstream-Contact: $MAINTAINER
Comment: Tarnwick is GPL-3.0-or-later as a whole: its unpacker links libimagequant,
 which is GPL-3.0-or-later. The libraries the programs load (RE2, cpp-httplib, libspng,
 libsquish, LZ4, giflib, libimagequant, zlib and those named in Recommends) come from
 their own Debian packages, each with its copyright file.

Files: *
Copyright: 2026-2027 The Tarnwick developers
License: GPL-3+

Files: usr/lib/tarnwick/tarnwick usr/lib/tarnwick/static/assets/RePKG.exe
Copyright: 2026-2027 The Tarnwick developers
 $json_copyright
License: GPL-3+ and Expat
Comment: Both programs hold the JSON library nlohmann-json (Expat), compiled in from
 its headers.

License: GPL-3+
 This program is free software: you can redistribute it and/or modify it under
 the terms of the GNU General Public License as published by the Free Software
 Foundation, either version 3 of the License, or (at your option) any later
 version.
 .
 This program is distributed in the hope that it will be useful, but WITHOUT ANY
 WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A
 PARTICULAR PURPOSE. See the GNU General Public License for more details.
 .
 On Debian systems, the complete text of the GNU General Public License version 3
 can be found in "/usr/share/common-licenses/GPL-3".

License: Expat
 Permission is hereby granted, free of charge, to any person obtaining a copy of
 this software and associated documentation files (the "Software"), to deal in
 the Software without restriction, including without limitation the rights to
 use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of
 the Software, and to permit persons to whom the Software is furnished to do so,
 subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in all
 copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS
 FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR
 COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN
 AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION
 WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
COPYRIGHT
printf 'tarnwick (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$MAINTAINER" "$(date -u -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")" |
  gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc"/*

# The manual pages.
man=$STAGE/usr/share/man/man1
mkdir -p "$man"
for page in tarnwick tarnwick-unpack; do
  gzip -9n <packaging/man/$page.1 >"$man/$page.1.gz"
  chmod 0644 "$man/$page.1.gz"
done

# The placeholder maintainer address, explained where lintian reads it.
if [ -z "${DEBEMAIL:-}" ]; then
  overrides=$STAGE/usr/share/lintian/overrides
  mkdir -p "$overrides"
  cat > "$overrides/tarnwick" <<OVERRIDES
# The project has no mail address of its own; a build without DEBEMAIL names the project as
# maintainer with a placeholder address. A release build sets DEBEMAIL to a real one.
tarnwick: bogus-mail-host Maintainer $PLACEHOLDER_EMAIL
tarnwick: bogus-mail-host-in-debian-changelog $PLACEHOLDER_EMAIL *
OVERRIDES
  chmod 0644 "$overrides/tarnwick"
fi

# Depends from the libraries the program and the unpacker link; the window's as Recommends.
mkdir -p "$work/debian"
printf 'Source: tarnwick\n\nPackage: tarnwick\nArchitecture: any\n' > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info \
  -e"$STAGE$LIB/tarnwick" -e"$STAGE$LIB/tarnwick-launch" -e"$STAGE$LIB/static/assets/RePKG.exe" \
  -dRecommends -e"$STAGE$LIB/libtarnwick-window.so" 2>"$work/shlibdeps.err") ||
  { cat "$work/shlibdeps.err" >&2; exit 1; }
field() { sed -n "s/^shlibs:$1=//p" <<<"$shlibs"; }
depends="$(field Depends), xdg-utils"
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
 It shows its pages in a window of its own, in English or Simplified Chinese;
 its task log and messages are in Simplified Chinese.
 .
 Tarnwick 查找磁盘上的 Wallpaper Engine 项目（通常在 Steam 创意工坊文件夹中），
 列出它们的元数据和预览图，并把它们提取到输出文件夹：场景包被解包，纹理转换为
 图像，视频、网页和应用项目被整体复制。
CONTROL

deb=$OUT/tarnwick_${version}_${arch}.deb
rm -f "$OUT"/tarnwick_*.deb
(cd "$STAGE" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$STAGE/DEBIAN/md5sums"
chmod 0644 "$STAGE/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$deb" >/dev/null
rm -rf "$STAGE/DEBIAN"
log "done: $deb ($(du -k "$deb" | cut -f1) KiB)"
