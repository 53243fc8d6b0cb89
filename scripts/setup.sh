#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarnwick needs.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries of the service
  libcpp-httplib-dev nlohmann-json3-dev libre2-dev
  # desktop window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # unpacker: textures and images
  libsquish-dev libspng-dev libgif-dev libimagequant-dev liblz4-dev
  # unpacker fuzzing (scripts/fuzz.sh): clang with libFuzzer
  clang libclang-rt-14-dev
  # tests
  libgtest-dev libgmock-dev
  clang-format  # the layout check of the C++ sources (tests/format.sh)
  locales  # localedef's sources: the GBK locale of the unpacker test
  xvfb xauth xdotool x11-utils wmctrl openbox imagemagick
  iproute2 procps  # ss and pgrep for the desktop test
  chromium fonts-noto-cjk nodejs npm
  # the task log's symbols (📦 📹 📁 …) in the pages and the window
  fonts-noto-color-emoji
  # the Debian package and its checks (scripts/package-deb.sh, tests/package/deb_test.sh)
  dpkg-dev lintian desktop-file-utils appstream curl python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere than Debian; a working binary is enough
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
