#!/usr/bin/env bash
# Transition from clip A to clip B with GStreamer: the mixer plug-in as the
# element frei0r-mixer-zt-raycurtain, sink_0 = A (wiped away), sink_1 = B.
# gst-launch cannot animate a property, so "duration" (seconds here) drives
# the completion from the frame time. Writes raw RGBA frames; with a fourth
# argument also encodes them to H.264. Raw frames carry no size, so the
# encode takes A's size and frame rate from ffprobe (the mixer's output is
# A's size); the mixer sends no segment events, which is why a muxer cannot
# follow it in the pipeline itself.
#   usage: gst-transition.sh A B OUT.rgba [OUT.mp4]
set -euo pipefail
a=$1 b=$2 out=$3 video=${4:-}
gst-launch-1.0 -q \
  frei0r-mixer-zt-raycurtain name=mix shape=square reverse=true direction=0.25 duration=0.28 \
    ! video/x-raw,format=RGBA ! filesink location="$out" \
  filesrc location="$a" ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! mix.sink_0 \
  filesrc location="$b" ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! mix.sink_1
if [[ -n $video ]]; then
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$a")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$a")
  ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s "$size" -r "$rate" -i "$out" \
    -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -pix_fmt yuv420p "$video"
fi
