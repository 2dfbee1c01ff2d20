#!/usr/bin/env bash
# Builds everything and runs the whole test suite (unit, processor, host-level and editor tests).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

# Editor tests need a display; a virtual one keeps the suite headless.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build --output-on-failure --parallel "$(nproc)"
