#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test; under a virtual X display when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh

BUILD=${LM_TEST_BUILD:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLM_SANITIZE=ON -DLM_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

export LUMARCH_NONINTERACTIVE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1

# The fuzzers run first, for a bounded time each, so ctest's summary is the last word.
if [ "${LM_SKIP_FUZZ:-0}" != 1 ]; then bash scripts/fuzz.sh; fi

CTEST=(ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${CTEST[@]}"
else
  "${CTEST[@]}"
fi
