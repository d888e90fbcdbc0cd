#!/usr/bin/env bash
# Installs what is missing, builds the game in release mode (with its sample data) and starts it.
# Extra arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLM_TESTS=OFF -DLM_BENCH=OFF >/dev/null
cmake --build build
exec build/bin/kelmora "$@"
