#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz harness, with the project's own writers (tools/mkseeds).
# Usage: make-seeds.sh <folder with the built tools> <output folder>
set -euo pipefail
"$1/mkseeds" "$2"
