#!/usr/bin/env bash
# Builds the Windows release of Tarnwick on Debian with mingw-w64 and lays it out in
# build-win/dist/Tarnwick/ (zipped as build-win/Tarnwick-windows-x64.zip, the portable build):
#   Tarnwick.exe, templates/, static/, static/assets/RePKG.exe (the project's unpacker),
#   LICENSE.txt (GPL-3.0-or-later) and licenses/ (the notices of the libraries built in).
# The installer build-win/Tarnwick-Setup-<version>-x64.exe installs the same files.
#
#   bash scripts/build-windows.sh            the release
#   bash scripts/build-windows.sh --tests    also the test programs (for scripts/test-windows.sh)
#
# It installs the Debian packages it needs, takes the header-only cpp-httplib and the sources of
# RE2 and of the unpacker's image libraries from Debian's source packages (into build-win/deps,
# never into the source tree) and builds those libraries once for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-win
DEPS=$OUT/deps
PREFIX=$DEPS/prefix
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
jobs=${TARNWICK_JOBS:-$(nproc)}  # TARNWICK_JOBS: fewer, on a shared machine

with_tests=OFF
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=ON ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done

log() { echo "windows-build: $*"; }

# --- Debian packages --------------------------------------------------------------------------
PACKAGES=(
  g++-mingw-w64-x86-64 libz-mingw-w64-dev  # the cross compiler, zlib for PNG
  cmake ninja-build dpkg-dev xz-utils zip  # builds, source packages, the zip
  nlohmann-json3-dev libgtest-dev libgmock-dev  # header-only JSON, GoogleTest sources
  unicode-data perl python3  # RE2's generated tables, which its Debian source leaves out
)
WINE_PACKAGES=(wine wine64 locales curl)  # only for the tests (locales: a Chinese locale for Wine); without recommends
need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}
missing=$(need "${PACKAGES[@]}")
# Installed without recommends: NSIS for the installer, and Wine with its helpers for the tests.
lean=(nsis)
[ "$with_tests" = ON ] && lean+=("${WINE_PACKAGES[@]}")
missing_lean=$(need "${lean[@]}")
if [ -n "$missing$missing_lean" ]; then
  log "installing $missing $missing_lean"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ -n "$missing" ] && apt-get install -y -qq $missing >/dev/null
  [ -n "$missing_lean" ] && apt-get install -y -qq --no-install-recommends $missing_lean >/dev/null
fi

# --- Debian source packages, through a private apt configuration (nothing written to /etc) ----
APT_DIR=$DEPS/apt
mkdir -p "$APT_DIR/sourceparts" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" \
  "$DEPS/src" "$PREFIX/include"
APT_OPTS=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$APT_DIR/sourceparts"
          -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache")
apt_updated=no
source_package() {  # name -> unpacked folder in $DEPS/src/<name>
  local name=$1
  [ -d "$DEPS/src/$name" ] && return
  if [ $apt_updated = no ]; then
    # The system's own archive entries, as source entries.
    for f in /etc/apt/sources.list.d/*.sources; do
      sed 's/^Types: deb$/Types: deb-src/' "$f" > "$APT_DIR/sourceparts/$(basename "$f")"
    done
    apt-get "${APT_OPTS[@]}" update -qq
    apt_updated=yes
  fi
  local work=$DEPS/src/.fetch-$name
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get "${APT_OPTS[@]}" source --download-only -qq "$name" 2>&1 |
     grep -v 'unsandboxed' || true)
  local dsc
  dsc=$(ls "$work"/*.dsc | head -n1)
  dpkg-source -x "$dsc" "$work/tree" >/dev/null
  mv "$work/tree" "$DEPS/src/$name"
  rm -rf "$work"
}

cmake_dep() {  # name source-dir [cmake options...]: builds and installs into $PREFIX once
  local name=$1 src=$2
  shift 2
  [ -f "$PREFIX/.built-$name" ] && return
  log "building $name for Windows"
  cmake -S "$src" -B "$DEPS/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POLICY_DEFAULT_CMP0077=NEW "$@" >"$DEPS/build-$name.log" 2>&1 ||
    { tail -n 30 "$DEPS/build-$name.log"; exit 1; }
  cmake --build "$DEPS/build/$name" -j "$jobs" >>"$DEPS/build-$name.log" 2>&1 ||
    { tail -n 30 "$DEPS/build-$name.log"; exit 1; }
  cmake --install "$DEPS/build/$name" >>"$DEPS/build-$name.log" 2>&1
  touch "$PREFIX/.built-$name"
}

# cpp-httplib: the single header as Debian patches it.
source_package cpp-httplib
cp "$DEPS/src/cpp-httplib/httplib.h" "$PREFIX/include/httplib.h" 2>/dev/null ||
  cp "$DEPS/src/cpp-httplib/src/httplib.h" "$PREFIX/include/httplib.h"
# nlohmann-json: the system's headers through a link, never the whole /usr/include.
ln -sfn /usr/include/nlohmann "$PREFIX/include/nlohmann"
# ... found by find_package(nlohmann_json) as in the Linux build.
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | sed 's/-.*//')
mkdir -p "$PREFIX/lib/cmake/nlohmann_json"
cat >"$PREFIX/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'EOF'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  get_filename_component(_nlohmann_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_prefix}/include")
endif()
EOF
cat >"$PREFIX/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$json_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF

source_package re2
for table in perl_groups unicode_groups unicode_casefold; do
  f=$DEPS/src/re2/re2/$table.cc
  [ -s "$f" ] && continue
  case $table in
    perl_groups) (cd "$DEPS/src/re2" && perl re2/make_perl_groups.pl > "$f.tmp") ;;
    *) (cd "$DEPS/src/re2/re2" && python3 "make_$table.py" > "$f.tmp") ;;
  esac
  mv "$f.tmp" "$f"
done
cmake_dep re2 "$DEPS/src/re2" -DRE2_BUILD_TESTING=OFF

if [ "$with_tests" = ON ]; then
  cmake_dep googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF
fi

# The unpacker's libraries, when the unpacker is part of this tree.
if [ -f unpack/CMakeLists.txt ]; then
  source_package lz4
  cmake_dep lz4 "$DEPS/src/lz4/build/cmake" -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF \
    -DBUILD_STATIC_LIBS=ON
  source_package libsquish
  cmake_dep libsquish "$DEPS/src/libsquish" -DBUILD_SQUISH_WITH_OPENMP=OFF \
    -DBUILD_SQUISH_WITH_SSE2=ON -DBUILD_SQUISH_EXTRA=OFF
  # giflib and libimagequant come with Makefiles, libspng's CMake file needs its shared library:
  # a small CMake file of ours builds each as one static library.
  for lib in giflib libimagequant libspng; do
    source_package $lib
    cp "$ROOT/cmake/deps/$lib.cmake" "$DEPS/src/$lib/CMakeLists.txt"
    cmake_dep $lib "$DEPS/src/$lib"
  done
fi

# --- Tarnwick ---------------------------------------------------------------------------------
BUILD=$OUT/build
log "building Tarnwick (tests: $with_tests)"
# pkg-config sees only the libraries built for Windows, never this machine's own. The libraries
# it names are found anew each time (-U): a tree configured before the toolchain took only
# static archives holds zlib's import library, for a zlib1.dll that Windows lacks.
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTARNWICK_WIN_DEPS="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SHIPPED=ON -DTARNWICK_BENCH=OFF \
  -DTARNWICK_TESTS=$with_tests -U 'pkgcfg_lib_*' >"$OUT/configure.log" 2>&1 || { tail -n 40 "$OUT/configure.log"; exit 1; }
cmake --build "$BUILD" -j "$jobs"

DIST=$OUT/dist/Tarnwick
rm -rf "$OUT/dist"
cmake --install "$BUILD" --prefix "$DIST" >/dev/null
x86_64-w64-mingw32-strip "$DIST"/*.exe "$DIST"/static/assets/*.exe 2>/dev/null || true
# The licence, and the notices of every library built into the programs (from the very sources
# built above, or Debian's copyright file of the package the build took it from).
cp LICENSE "$DIST/LICENSE.txt"
mkdir -p "$DIST/licenses"
notice() {  # name file
  [ -s "$2" ] || { echo "windows-build: no licence text for $1 at $2" >&2; exit 1; }
  cp "$2" "$DIST/licenses/$1.txt"
}
notice cpp-httplib "$DEPS/src/cpp-httplib/LICENSE"
notice nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright
notice re2 "$DEPS/src/re2/LICENSE"
notice mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright
notice gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
if [ -f unpack/CMakeLists.txt ]; then
  notice lz4 "$DEPS/src/lz4/lib/LICENSE"
  notice libsquish "$DEPS/src/libsquish/LICENSE.txt"
  notice giflib "$DEPS/src/giflib/COPYING"
  notice libimagequant "$DEPS/src/libimagequant/COPYRIGHT"
  notice libspng "$DEPS/src/libspng/LICENSE"
  notice zlib /usr/share/doc/libz-mingw-w64-dev/copyright
fi
rm -f "$OUT/Tarnwick-windows-x64.zip"
(cd "$OUT/dist" && zip -qr "$OUT/Tarnwick-windows-x64.zip" Tarnwick)
log "done: $DIST and $OUT/Tarnwick-windows-x64.zip"

# --- the installer ------------------------------------------------------------------------------
# Tarnwick-Setup-<version>-x64.exe from the same folder as the zip, made with Debian's NSIS.
version=$(sed -n 's/^#define TARNWICK_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/tarnwick_version.h")
SETUP=$OUT/Tarnwick-Setup-$version-x64.exe
rm -f "$OUT"/Tarnwick-Setup-*-x64.exe
makensis -V2 -DVERSION="$version" -DDIST="$DIST" -DSRC="$ROOT" -DOUTFILE="$SETUP" \
  packaging/windows/tarnwick.nsi
log "installer: $SETUP"
