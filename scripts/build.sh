#!/usr/bin/env bash
# Installs what the build needs, builds Tarnwick, installs Tarnwick.vst3 into ~/.vst3 and renders
# the built-in demo through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

bundle="build/Tarnwick_artefacts/Release/VST3/Tarnwick.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tarnwick.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tarnwick.vst3"

if [ -x build/tools/tarnwick-render ]; then
  build/tools/tarnwick-render -o tarnwick-demo
fi
