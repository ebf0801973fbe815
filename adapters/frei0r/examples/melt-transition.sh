#!/usr/bin/env bash
# Transition from clip A to clip B over their first 8 frames with melt: the
# mixer plug-in as an MLT transition, "completion" keyframed from 0 at frame 0
# to 1 at frame 7. Do not give the transition a "threads" property.
#   usage: melt-transition.sh A B OUT [avformat consumer properties...]
set -euo pipefail
a=$1 b=$2 out=$3
shift 3
melt -silent "$a" out=7 -track "$b" out=7 \
  -transition frei0r.zt_raycurtain_mixer in=0 out=7 a_track=0 b_track=1 \
    completion="0=0;7=1" shape=round "color from source"=1 \
  -consumer avformat:"$out" "$@"
