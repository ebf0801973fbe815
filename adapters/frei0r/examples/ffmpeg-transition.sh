#!/usr/bin/env bash
# Transition from clip A to clip B with ffmpeg. ffmpeg's frei0r filter takes
# one input, so the filter plug-in wipes A away (transparent where removed)
# and overlay puts what is left of A over B. ffmpeg hands frei0r the time in
# milliseconds: duration=1000 is one second.
#   usage: ffmpeg-transition.sh A B OUT [ffmpeg output options...]
# Frame widths should be multiples of 32 pixels (see the README).
set -euo pipefail
a=$1 b=$2 out=$3
shift 3
# filter_params, in order: completion|center x|center y|intensity|shape|
# direction|color from source|color|reverse|start|duration
ffmpeg -hide_banner -loglevel error -y -i "$a" -i "$b" -filter_complex \
  "[0:v]frei0r=zt_raycurtain:0|0.25|0.5|0.5|doors|0.125|n|0xFF8000|n|0|280[wiped];[1:v][wiped]overlay=format=rgb[out]" \
  -map "[out]" "$@" "$out"
