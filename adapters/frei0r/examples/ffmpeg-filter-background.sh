#!/usr/bin/env bash
# The filter plug-in alone into a format without alpha (H.264, yuv420p): with
# "background" on, the removed area becomes the background colour (black
# here) instead of transparent pixels that still carry the clip's colour,
# which is what a player would show once the alpha is dropped. 4:2:0 needs an
# even width and height: pad adds one black column or row at odd sizes (67x41
# becomes 68x42) and does nothing at even ones.
#   usage: ffmpeg-filter-background.sh IN OUT [ffmpeg output options...]
set -euo pipefail
in=$1 out=$2
shift 2
# ...|start|duration|background|background color: wiped away over 1 second.
ffmpeg -hide_banner -loglevel error -y -i "$in" -vf \
  "frei0r=zt_raycurtain,frei0r=zt_raycurtain:0|0.5|0.5|0.25|round|0|n|0xFFFFFF|n|0|1000|y|0x000000,pad=ceil(iw/2)*2:ceil(ih/2)*2" \
  -pix_fmt yuv420p "$@" "$out"
