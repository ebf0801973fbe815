#!/usr/bin/env bash
# Transition from clip A to clip B with GStreamer: the mixer plug-in as the
# element frei0r-mixer-zt-raycurtain, sink_0 = A (wiped away), sink_1 = B.
# gst-launch cannot animate a property, so "duration" (seconds here) drives
# the completion from the frame time. Writes raw RGBA frames.
#   usage: gst-transition.sh A B OUT.rgba
set -euo pipefail
a=$1 b=$2 out=$3
gst-launch-1.0 -q \
  frei0r-mixer-zt-raycurtain name=mix shape=square reverse=true direction=0.25 duration=0.28 \
    ! video/x-raw,format=RGBA ! filesink location="$out" \
  filesrc location="$a" ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! mix.sink_0 \
  filesrc location="$b" ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! mix.sink_1
