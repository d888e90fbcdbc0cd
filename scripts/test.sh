#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and UndefinedBehaviorSanitizer,
# with the libFuzzer harnesses linked against the same libraries), runs the fuzzers for a bounded
# time and every test, then runs the tests labelled "threads" again in a ThreadSanitizer build, and
# last builds the release build the game is played from (-O3), warnings as errors; under a virtual X
# display when there is no display. Each phase prints how long it took, and a table of them ends
# the run, so every log shows where the time went.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# One compiler cache for every checkout of the project on this machine: paths are taken relative to
# the checkout, so a fresh clone reuses what an earlier one compiled. The precompiled header of the
# test programs is cached too (ccache takes it only with these sloppiness settings).
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Depend mode: on a miss ccache takes the headers from the compiler's own dependency file (the
# builds write one for Ninja) instead of running the preprocessor first, which a cold cache paid on
# every file; hits are found as before.
export CCACHE_DEPEND=1

PHASES=()
phase() {  # phase NAME COMMAND...: runs the command, records and prints its time
  local Name=$1 Start=$SECONDS Status=0
  shift
  echo "== $Name"
  "$@" || Status=$?
  PHASES+=("$(printf '%-34s %5d s%s' "$Name" $((SECONDS - Start)) "$([ $Status -eq 0 ] || echo "  FAILED ($Status)")")")
  echo "== $Name: $((SECONDS - Start)) s"
  return $Status
}
summary() {
  echo "== Time per phase"
  for P in "${PHASES[@]}"; do echo "   $P"; done
  echo "   $(printf '%-34s %5d s' total "$SECONDS")"
}
trap summary EXIT

phase "install missing packages" bash scripts/install-deps.sh

JOBS=$(nproc)
BUILD=${LM_TEST_BUILD:-build-test}
TSAN_BUILD=${LM_TSAN_BUILD:-build-tsan}
RELEASE_BUILD=${LM_RELEASE_BUILD:-build-release}

# configure DIR C-COMPILER C++-COMPILER CMAKE-ARGS...: a folder configured with another compiler
# is made anew (CMake keeps the compiler of its first run).
configure() {
  local Dir=$1 CC=$2 CXX=$3
  shift 3
  if [ -f "$Dir/CMakeCache.txt" ]; then
    local Was
    Was=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$Dir/CMakeCache.txt")
    [ "$(basename "$Was")" = "$CXX" ] || rm -rf "$Dir"
  fi
  CC=$CC CXX=$CXX cmake -S . -B "$Dir" -G Ninja "$@" >/dev/null
}

# The sanitizer builds use clang: it compiles this code base under the sanitizers in two thirds of
# GCC's time, and the fuzzers (clang only) then share its objects. Both sanitizer builds treat
# warnings as errors, and link the engine's libraries as shared libraries: some three hundred test
# programs, each with its own copy of every library and its debug information, once filled 25 GB.
phase "configure test build" configure "$BUILD" clang clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLM_SANITIZE=ON -DLM_FUZZ=ON -DLM_BENCH=ON -DLM_WERROR=ON -DLM_SHARED_LIBS=ON
phase "build test build" cmake --build "$BUILD" -j "$JOBS"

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

run_ctest() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest "$@"
  else
    ctest "$@"
  fi
}

# The fuzzers run first, a bounded time each (6 s here: every seed and what the harness finds in
# that time; a longer hunt is scripts/fuzz.sh's) and as many at once as there are cores, so ctest's
# summary is the last word of the tests.
if [ "${LM_SKIP_FUZZ:-0}" != 1 ]; then
  phase "fuzzers" env LM_FUZZ_BUILD="$BUILD" LM_FUZZ_PREBUILT=1 FUZZ_SECONDS="${FUZZ_SECONDS:-6}" bash scripts/fuzz.sh
fi
phase "tests (ASan, UBSan)" run_ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"

# The tests that run code on several threads are built a second time with ThreadSanitizer (only
# those: the target thread_tests) and run again there.
phase "configure ThreadSanitizer build" configure "$TSAN_BUILD" clang clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLM_TSAN=ON -DLM_BENCH=OFF -DLM_WERROR=ON -DLM_SHARED_LIBS=ON
phase "build ThreadSanitizer tests" cmake --build "$TSAN_BUILD" -j "$JOBS" --target thread_tests
# Any report fails the test that made it; the suppressions cover third-party libraries only.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"
phase "tests (ThreadSanitizer)" run_ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$JOBS" -L threads "$@"

# The release build as scripts/play.sh makes it (GCC, -O3), with warnings as errors: the optimiser
# finds warnings the checking builds do not. No tests or benchmarks: it is built to be built.
if [ "${LM_SKIP_RELEASE:-0}" != 1 ]; then
  phase "configure release build" configure "$RELEASE_BUILD" gcc g++ -DCMAKE_BUILD_TYPE=Release \
    -DLM_TESTS=OFF -DLM_BENCH=OFF -DLM_WERROR=ON
  phase "build release build" cmake --build "$RELEASE_BUILD" -j "$JOBS"
fi
