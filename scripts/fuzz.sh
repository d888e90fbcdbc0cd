#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time on a seed corpus made
# by the project's own writers, as many at once as there are cores (FUZZ_JOBS). FUZZ_SECONDS sets
# the time per harness (default 20); for a longer hunt: FUZZ_SECONDS=3600 bash scripts/fuzz.sh Package
# scripts/test.sh runs them from its own test build (LM_FUZZ_BUILD=build-test LM_FUZZ_PREBUILT=1),
# where they are linked against the libraries the tests use.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# One compiler cache for every checkout of the project on this machine: paths are taken relative to
# the checkout, so a fresh clone reuses what an earlier one compiled.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${FUZZ_JOBS:-$(nproc)}
BUILD=${LM_FUZZ_BUILD:-build-fuzz}

if [ "${LM_FUZZ_PREBUILT:-0}" != 1 ]; then
  # Without LM_WERROR: clang warns about other things than the builds that hold the code to no
  # warnings, and a clang-only warning must not keep the fuzzers from running.
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLM_FUZZ=ON -DLM_TESTS=OFF -DLM_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
fi

shopt -s nullglob
harnesses=()
for h in "$BUILD"/bin/fuzz_*; do
  name=$(basename "$h"); name=${name#fuzz_}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  harnesses+=("$h")
done
if [ ${#harnesses[@]} -eq 0 ]; then echo "fuzz: no harnesses"; exit 0; fi

# Seeds: fuzz/make-seeds.sh writes one folder per harness name, using the tools just built.
SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
bash fuzz/make-seeds.sh "$BUILD/bin" "$SEEDS"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LUMARCH_NONINTERACTIVE=1
RESULTS="$BUILD/fuzz-results"
rm -rf "$RESULTS"
mkdir -p "$RESULTS"

# fuzz_one HARNESS: one harness on its corpus; its log and its result land in files.
fuzz_one() {
  local h=$1 name
  name=$(basename "$h"); name=${name#fuzz_}
  local corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus" "$BUILD/crashes/$name"
  [ -d "$SEEDS/$name" ] && cp -n "$SEEDS/$name"/* "$corpus"/ 2>/dev/null || true
  # Inputs as long as the largest seed (4 KB at least), said outright: a seed cut to a shorter
  # limit is refused at its first check, and the project's own files (the sample body, the
  # animation set) would never be fuzzed whole.
  local largest
  largest=$(find "$SEEDS/$name" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)
  local max_len=$(( ${largest:-0} > 4096 ? ${largest:-0} : 4096 ))
  if "$h" "$corpus" -max_len="$max_len" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$BUILD/crashes/$name/" -print_final_stats=0 >"$BUILD/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name passed ${SECONDS_EACH}s (inputs up to $max_len bytes)"
  else
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/fuzz-$name.log"; touch "$RESULTS/$name.failed"
  fi
}

echo "fuzz: ${#harnesses[@]} harnesses, ${SECONDS_EACH}s each, $JOBS at once"
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  fuzz_one "$h" &
done
wait
failed=("$RESULTS"/*.failed)
exit $(( ${#failed[@]} > 0 ))
