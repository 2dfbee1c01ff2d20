#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit, processor, editor and host-level tests (VST3
# and LV2), Debian's LV2 tools on the bundle and the Debian package, in an optimised build; the same
# tests (the package's excepted), tools included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; a minute of fuzzing the state restore; and the host-level and
# threaded tests built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says when it starts, so a slow run shows where its time went.
started=$SECONDS
stage() { echo "== $1 (at $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s)"; }

stage "dependencies"
bash scripts/setup.sh

jobs="$(nproc)"

stage "optimised build and tests"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"

# Editor and window tests need a display: each test process starts a virtual one of its own (see
# tests/TestMain.cpp), so two tests running side by side never see each other's windows.
ctest --test-dir build --output-on-failure --parallel "$jobs"

stage "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
# -O1, as the sanitizers' own documentation advises: reports stay exact and this build, the longest
# of the run, takes half the time it takes at -O2 (JUCE's GUI module alone: 3 minutes instead of 6).
# Floating-point contraction is off everywhere, so the golden comparisons hold at any level.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTARNWICK_SANITIZE=ON
# The build runs two helper programs on the sanitised plug-in (JUCE's LV2 description writer and our
# preset writer). They are not under test: what they leave allocated at exit must not stop the build.
ASAN_OPTIONS=detect_leaks=0 cmake --build build-sanitize --parallel "$jobs"

# intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a thread-local block that happens to
# start 16 bytes into a page for a pre-2.25 glibc one and reads a bogus range from before it; at the
# leak check on exit (after the plug-in module, which has thread-local storage, was unloaded) its
# tracer then crashes on a test that passed. Whether it strikes depends only on heap layout.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

stage "fuzzing the state restore"
# The state restore, fuzzed from real saved states and presets (clang, libFuzzer, ASan, UBSan).
bash scripts/fuzz.sh

stage "ThreadSanitizer build and tests"
# Data races: the host-level tests (real wrapper, JUCE's message thread, test audio threads) and
# the processor and window tests that run several threads.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_THREAD_SANITIZE=ON -DTARNWICK_BUILD_TOOLS=OFF
# As above, the build's helper programs are not under test: a report from them is shown, not fatal.
TSAN_OPTIONS=exitcode=0 cmake --build build-tsan --parallel "$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" \
  -R "^(Host|HostAudio|HostRealtime|HostileHost|HostThreads|HostWindows|Lv2Host|Threads|EditorLifetime|HostileState|Latency|EditorControls|WindowMenu|Undo)\\."
stage "done"
