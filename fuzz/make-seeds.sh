#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz harness, with the project's own writers (tools/mkseeds).
# Usage: make-seeds.sh <folder with the built tools> <output folder>
set -euo pipefail
"$1/mkseeds" "$2"
# The mark-up text box: the first byte picks the width and the keys, the rest is the text.
mkdir -p "$2/Markup"
printf '\x05[algn=2]Title[algn=0]\r\n[tcol=FF8000]orange [tcol=00FF00]green[/tcol] back[/tcol]\r\nPress [inpt12] to jump.' > "$2/Markup/seed-1"
printf '\x8a[tcol=102030][tcol=102030][tcol=102030][tcol=102030][tcol=102030][tcol=102030][tcol=102030][tcol=102030][tcol=102030]deep[/tcol][/tcol][/tcol][/tcol][/tcol][/tcol][/tcol][/tcol][/tcol][/tcol][/tcol]stray' > "$2/Markup/seed-2"
printf '\xff[rimg=map]\r\nabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz words [rimg=] [tcol=12 [algn=x] [inpt' > "$2/Markup/seed-3"
