#!/usr/bin/env bash
# Builds Tarnwick and its benchmark, installs the open peers Debian packages (LSP, Calf, ZamAudio
# LV2 plug-ins) and runs the benchmark. Pass --full for the whole scenario matrix.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
  lsp-plugins-lv2 calf-plugins zam-plugins || echo "peers not installed; the benchmark skips them"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target tarnwick-bench
build/tools/tarnwick-bench "$@"
