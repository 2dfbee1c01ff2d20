#!/usr/bin/env bash
# Builds Tarnwick and its Debian package, build/tarnwick_<version>_<arch>.deb, which installs the VST3
# and LV2 plug-ins system-wide (/usr/lib/vst3, /usr/lib/lv2) and tarnwick-render with its manual:
#   bash scripts/package.sh && sudo apt install ./build/tarnwick_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

package="$(bash scripts/make-deb.sh build build)"
lintian --fail-on error,warning "$package"
echo "Built $package"
