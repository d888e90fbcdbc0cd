#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test, then runs the tests labelled "threads" again in a ThreadSanitizer build;
# under a virtual X display when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# One compiler cache for every checkout of the project on this machine: paths are taken relative to
# the checkout, so a fresh clone reuses what an earlier one compiled.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
bash scripts/install-deps.sh

BUILD=${LM_TEST_BUILD:-build-test}
# Both builds treat compiler warnings as errors: a warning is mended when it is made. Both link the
# engine's libraries as shared libraries: some three hundred test programs, each with its own copy of
# every library and its debug information, once filled 25 GB and the disk with it.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLM_SANITIZE=ON -DLM_BENCH=ON -DLM_WERROR=ON \
  -DLM_SHARED_LIBS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

export LUMARCH_NONINTERACTIVE=1
# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes any dynamic TLS block that lies
# 16 bytes past a page boundary for an old glibc layout and reads a "header" in front of it. When the
# GL driver's block, which glibc allocates from the (sanitizer's) heap, lands there by chance, the
# leak checker's tracer scans a garbage range and crashes at exit ("Tracer caught signal 11") after
# the tests passed. Without the interception those blocks are still found as heap blocks reached
# from the thread's DTV, so leaks are still reported.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1

# The fuzzers run first, for a bounded time each, so ctest's summary is the last word.
if [ "${LM_SKIP_FUZZ:-0}" != 1 ]; then bash scripts/fuzz.sh; fi

# The tests that run code on several threads are built a second time with ThreadSanitizer (only
# those: the target thread_tests) and run again there, after the main run.
TSAN_BUILD=${LM_TSAN_BUILD:-build-tsan}
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLM_TSAN=ON -DLM_BENCH=OFF -DLM_WERROR=ON \
  -DLM_SHARED_LIBS=ON >/dev/null
cmake --build "$TSAN_BUILD" -j "$(nproc)" --target thread_tests

# Any report fails the test that made it; the suppressions cover third-party libraries only.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"

run_ctest() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest "$@"
  else
    ctest "$@"
  fi
}
run_ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" "$@"
run_ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$(nproc)" -L threads "$@"
