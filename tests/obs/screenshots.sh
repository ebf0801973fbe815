#!/usr/bin/env bash
# Screenshots of the real OBS Studio window with the transition, under a
# private Xvfb display: the transition in the Scene Transitions list, its
# properties dialog, and the preview during a transition. OBS starts with a
# prepared global config, profile and scene collection in a temporary home
# (no auto-configuration wizard, no update check, nothing from the network)
# and the plug-in installed there per user with cmake --install.
# Usage: tests/obs/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
#   (default build/ci and docs; writes obs-transitions.png,
#   obs-properties.png, obs-preview.png). Needs obs-studio, xdotool and
#   ImageMagick (adapters/obs/packages.txt). About 40 seconds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/ci}" && pwd)"
out="$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)"

if [[ -z "${ZT_SCREENSHOTS_INNER:-}" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  config="$work/home/.config"
  mkdir -p "$config/obs-studio/basic/profiles/ZT" "$config/obs-studio/basic/scenes" "$work/media"
  cmake --install "$build" --component obs --prefix "$config/obs-studio/plugins/zt-raycurtain" >/dev/null
  # Two scenes worth switching between: a "camera" and a title card.
  convert -size 1280x720 plasma:steelblue-orange -blur 0x1 \
    -font DejaVu-Sans-Bold -pointsize 64 -fill white -stroke '#00000080' -strokewidth 2 \
    -gravity southwest -annotate +60+60 'Camera 1' "$work/media/camera.png"
  convert -size 1280x720 radial-gradient:'#3a6ea5'-'#101830' \
    -font DejaVu-Sans-Bold -pointsize 96 -fill '#f0c040' -gravity center -annotate +0-40 'Starting soon' \
    -font DejaVu-Sans -pointsize 40 -fill white -annotate +0+70 'ZT Raycurtain in OBS Studio' \
    "$work/media/title.png"
  sed "s|@MEDIA@|$work/media|g" "$here/obs-profile/scenes.json" > "$config/obs-studio/basic/scenes/ZT.json"
  cp "$here/obs-profile/global.ini" "$config/obs-studio/global.ini"
  cp "$here/obs-profile/basic.ini" "$config/obs-studio/basic/profiles/ZT/basic.ini"
  HOME="$work/home" XDG_CONFIG_HOME="$config" ZT_SCREENSHOTS_INNER=1 \
    "$here/with_xvfb.sh" --size 1600x900x24 "$0" "$build" "$out"
  exit
fi

# Inside the display.
work="$(mktemp -d)"
obs --multi --disable-updater --collection ZT --profile ZT --scene Camera >"$HOME/obs.log" 2>&1 &
obs=$!
trap 'kill "$obs" 2>/dev/null || true; wait "$obs" 2>/dev/null || true; rm -rf "$work"' EXIT
window="$(xdotool search --sync --onlyvisible --name 'OBS 29' | head -1)"
xdotool windowmove "$window" 0 0 windowsize "$window" 1600 900
sleep 6
shot() { import -window root "$1"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1.5}"; }
key() { xdotool key --clearmodifiers "$1"; sleep "${2:-1}"; }

# The Scene Transitions list, opened.
click 1176 703
shot "$work/list.png"
key Escape
# "+" lists the transitions that have settings: ours among them.
click 1198 776
shot "$work/add.png"
key Escape
# The transition's menu (the dots beside + and the bin), then Properties.
click 1278 776
click 1320 827 4
# Tall enough to show every property.
dialog="$(xdotool search --onlyvisible --name 'ZT Raycurtain' | grep -v "^$window\$" | head -1)"
xdotool windowsize "$dialog" 760 880 windowmove "$dialog" 420 5
sleep 2
# The dialog's own preview, running the transition from A to B.
click 583 810 3
shot "$work/properties.png"
click 1120 854 2  # Cancel
# Switching to the title card runs the transition (8 s, ease in and out).
click 60 734 3.2
shot "$work/preview.png"
sleep 6
# Studio Mode: the Camera scene picked for the preview, then the T-bar.
click 1452 787 3
click 60 702 2
# The T-bar held at about 45 %: the program shows the transition there.
xdotool mousemove 725 350 mousedown 1
for x in 740 760 780 795; do xdotool mousemove "$x" 350; sleep 0.3; done
sleep 2
shot "$work/studio.png"
xdotool mouseup 1

convert "$work/list.png" -crop 560x330+1040+560 +repage "$out/obs-transitions.png"
convert "$work/properties.png" -crop 780x890+410+0 +repage "$out/obs-properties.png"
convert "$work/preview.png" -crop 978x550+312+35 +repage "$out/obs-preview.png"

convert "$work/add.png" -crop 560x330+1040+560 +repage "$out/obs-add.png"
convert "$work/studio.png" -crop 1600x560+0+25 +repage "$out/obs-tbar.png"
