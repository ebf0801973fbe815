#!/usr/bin/env bash
# Transition from clip A to clip B over their first 8 frames with melt: the
# mixer plug-in as an MLT transition, "completion" keyframed from 0 at frame 0
# to 1 at frame 7. Do not give the transition a "threads" property.
# melt renders at the first clip's size and writes H.264 (for .mp4) in
# yuv420p, which every player takes but which needs an even width and
# height: at odd sizes the script asks for yuv444p, the H.264 that takes them
# (fewer players do). Consumer properties after OUT override both.
#   usage: melt-transition.sh A B OUT [avformat consumer properties...]
set -euo pipefail
a=$1 b=$2 out=$3
shift 3
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$a")
format=yuv420p
if (( ${size%x*} % 2 || ${size#*x} % 2 )); then format=yuv444p; fi
melt -silent "$a" out=7 -track "$b" out=7 \
  -transition frei0r.zt_raycurtain_mixer in=0 out=7 a_track=0 b_track=1 \
    completion="0=0;7=1" shape=round "color from source"=1 \
  -consumer avformat:"$out" pix_fmt="$format" "$@"
