#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Safe to run more than once; needs root (or sudo) on Debian bookworm.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git patch
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev googletest libsndfile1-dev
  clang libclang-rt-14-dev llvm
  xvfb xauth
  # A comma-decimal locale, in which the tests read saved numbers as some hosts' toolkits leave it.
  locales
  # Debian's LV2 tools, which the tests run on the LV2 bundle; and the Debian packaging tools.
  lv2-dev lilv-utils lv2file serdi sordi
  dpkg-dev lintian
  # Debian's Ardour 7, which the tests drive headless (ardour7-lua), and gdb, which they run it
  # under so that a crash or a hang comes with its backtrace.
  ardour gdb
  # Debian's Audacity 3.2, which applies the LV2 to files in the tests (through its scripting pipe).
  audacity
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
