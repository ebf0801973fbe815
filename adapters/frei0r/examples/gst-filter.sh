#!/usr/bin/env bash
# The filter plug-in in GStreamer (frei0r-filter-zt-raycurtain): wipes one clip
# away, transparent where removed, at a fixed completion. Writes raw RGBA.
#   usage: gst-filter.sh IN OUT.rgba
set -euo pipefail
in=$1 out=$2
gst-launch-1.0 -q filesrc location="$in" ! decodebin ! videoconvert ! video/x-raw,format=RGBA \
  ! frei0r-filter-zt-raycurtain completion=0.4 center-x=0.75 center-y=0.25 intensity=1 \
      color-r=0 color-g=0.5 color-b=1 \
  ! video/x-raw,format=RGBA ! filesink location="$out"
