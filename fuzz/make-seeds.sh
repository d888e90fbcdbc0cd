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
# The occlusion volume: a 40 x 30 x 4 volume (the first three bytes), then the entry: 16 header
# bytes, the box columns 2 to 6, rows 3 to 5, and its 4 x 2 x 4 occlusion bytes.
mkdir -p "$2/AmbientVolume"
printf '\x28\x1e\x04LVA0000000000000\x02\x00\x00\x00\x06\x00\x00\x00\x03\x00\x00\x00\x05\x00\x00\x00%s' \
  '0123456789abcdefghijklmnopqrstuv' > "$2/AmbientVolume/seed-1"
printf '\x08\x08\x02LVA0000000000000\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x08\x00\x00\x00' > "$2/AmbientVolume/seed-2"
