#!/usr/bin/env bash
# Fuzzes the state restore with libFuzzer (clang) under AddressSanitizer and UBSan: first every
# input in tests/fuzz/regressions once, then coverage-guided fuzzing from the saved states in
# tests/fuzz/seeds for a bounded time (FUZZ_SECONDS, default 60). Fails on any crash, hang,
# sanitizer report or broken promise; the input that caused it is written to build-fuzz/ and
# belongs in tests/fuzz/regressions once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_TOOLS=OFF
cmake --build build-fuzz --parallel "$(nproc)" --target tarnwick_state_fuzzer

fuzzer=build-fuzz/tests/fuzz/tarnwick_state_fuzzer
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

shopt -s nullglob
regressions=(tests/fuzz/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  "$fuzzer" "${regressions[@]}"
fi

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus/"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=32768 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus"
