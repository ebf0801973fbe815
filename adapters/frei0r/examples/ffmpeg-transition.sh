#!/usr/bin/env bash
# Transition from clip A to clip B with ffmpeg. ffmpeg's frei0r filter takes
# one input, so the filter plug-in wipes A away (transparent where removed)
# and overlay puts what is left of A over B. ffmpeg hands frei0r the time in
# milliseconds: duration=1000 is one second.
# The first, parameterless frei0r=zt_raycurtain is what keeps the frame time
# at every frame size: ffmpeg's frei0r filter copies a frame whose rows are
# laid out differently from its own (most widths, depending on the CPU) and
# the copy has no timestamp; a frame coming from another frei0r filter is
# laid out alike and is not copied. At completion 0 it passes A through.
# The output is yuv420p, which every player takes; 4:2:0 needs an even width
# and height, so the pad filter adds one black column or row at odd sizes
# (67x41 becomes 68x42) and does nothing at even ones. Options after OUT
# override the format (the tests ask for -f rawvideo -pix_fmt rgba).
#   usage: ffmpeg-transition.sh A B OUT [ffmpeg output options...]
set -euo pipefail
a=$1 b=$2 out=$3
shift 3
# filter_params, in order: completion|center x|center y|intensity|shape|
# direction|color from source|color|reverse|start|duration
ffmpeg -hide_banner -loglevel error -y -i "$a" -i "$b" -filter_complex \
  "[0:v]frei0r=zt_raycurtain,frei0r=zt_raycurtain:0|0.25|0.5|0.5|doors|0.125|n|0xFF8000|n|0|280[wiped];[1:v][wiped]overlay=format=rgb,pad=ceil(iw/2)*2:ceil(ih/2)*2[out]" \
  -map "[out]" -pix_fmt yuv420p "$@" "$out"
