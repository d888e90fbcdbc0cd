#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time on a seed corpus made
# by the project's own writers. FUZZ_SECONDS sets the time per harness (default 20); for a longer
# hunt: FUZZ_SECONDS=3600 bash scripts/fuzz.sh Package
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# One compiler cache for every checkout of the project on this machine: paths are taken relative to
# the checkout, so a fresh clone reuses what an earlier one compiled.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
SECONDS_EACH=${FUZZ_SECONDS:-20}
BUILD=${LM_FUZZ_BUILD:-build-fuzz}

# Without LM_WERROR: clang warns about other things than the GCC builds that hold the code to no
# warnings, and a clang-only warning must not keep the fuzzers from running.
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLM_FUZZ=ON -DLM_TESTS=OFF -DLM_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

shopt -s nullglob
harnesses=("$BUILD"/bin/fuzz_*)
if [ ${#harnesses[@]} -eq 0 ]; then echo "fuzz: no harnesses"; exit 0; fi

# Seeds: fuzz/make-seeds.sh writes one folder per harness name, using the tools just built.
SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
bash fuzz/make-seeds.sh "$BUILD/bin" "$SEEDS"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export LUMARCH_NONINTERACTIVE=1
failed=0
for h in "${harnesses[@]}"; do
  name=$(basename "$h"); name=${name#fuzz_}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus" "$BUILD/crashes/$name"
  [ -d "$SEEDS/$name" ] && cp -n "$SEEDS/$name"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $name for ${SECONDS_EACH}s"
  if ! "$h" "$corpus" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$BUILD/crashes/$name/" -print_final_stats=0 >"$BUILD/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/fuzz-$name.log"; failed=1
  fi
done
exit $failed
