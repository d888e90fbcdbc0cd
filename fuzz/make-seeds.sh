#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz harness, with the project's own writers.
# Usage: make-seeds.sh <folder with the built tools> <output folder>
set -euo pipefail
BIN=$1
OUT=$2
mkdir -p "$OUT"
