#!/usr/bin/env bash
# Installs what the build needs, builds Tarnwick, installs Tarnwick.vst3 into ~/.vst3 (its factory
# presets into ~/.vst3/presets/RUXA/Tarnwick) and Tarnwick.lv2 into ~/.lv2, and renders the built-in
# demo through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

# Each bundle is copied beside its final place and then moved in, so a host scanning meanwhile
# never sees half a bundle.
install_bundle() {
  local bundle="$1" folder="$2" name
  name="$(basename "$bundle")"
  mkdir -p "$folder"
  rm -rf "$folder/.$name.new"
  cp -r "$bundle" "$folder/.$name.new"
  rm -rf "$folder/$name"
  mv "$folder/.$name.new" "$folder/$name"
  echo "Installed $folder/$name"
}

install_bundle build/Tarnwick_artefacts/Release/VST3/Tarnwick.vst3 "$HOME/.vst3"
install_bundle build/Tarnwick_artefacts/Release/LV2/Tarnwick.lv2 "$HOME/.lv2"

# The factory presets where VST3 hosts look for a user's presets (the LV2 carries its own).
presets="$HOME/.vst3/presets/RUXA/Tarnwick"
mkdir -p "$presets"
cp build/presets/vst3/*.vstpreset "$presets/"
echo "Installed the factory presets into $presets"

if [ -x build/tools/tarnwick-render ]; then
  build/tools/tarnwick-render -o tarnwick-demo
fi
