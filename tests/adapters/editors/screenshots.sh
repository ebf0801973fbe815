#!/usr/bin/env bash
# Screenshots of the effect in the real editors, for the README: Kdenlive
# (the composition in the composition list and its controls, a composition
# dragged onto two clips playing by itself, a same-track mix, the effect in
# the effect list, the effect's controls on a clip), Shotcut (the filter
# panel, a new filter with its keyframes, the centre dragged on the video,
# the filter list) and Pitivi (the effect library, the effect's properties),
# each opened on a project of this folder under a private Xvfb with a fresh
# HOME. Clicks are at fixed positions of a 1600x1000 window; look at the
# pictures before using them.
#   usage: screenshots.sh BUILD_DIR OUT_DIR    (e.g. build/ci docs)
# Needs kdenlive, shotcut, pitivi, xvfb, xdotool, imagemagick (import), dbus,
# ffmpeg, python3-gi with gir1.2-ges-1.0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
work="$(mktemp -d /tmp/zt-editor-shots-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  sleep 1
  for pid in "${pids[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3<> "$work/display"
setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

cp "$here/transition.kdenlive" "$here/effect.kdenlive" "$here/transition.mlt" "$work/"
for clip in a:testsrc2 b:smptehdbars; do
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "${clip#*:}=size=1920x1080:rate=25" \
    -frames:v 9 -pix_fmt rgb24 -c:v png "$work/${clip%%:*}.mkv"
done
plugins="$build/frei0r-1:/usr/lib/frei0r-1"
# Longer clips for the shots of a new composition (25 frames) and the mix
# (50 frames), and the projects without our effect that they start from.
for clip in a25:testsrc2:25 b25:smptehdbars:25 a50:testsrc2:50 b50:smptehdbars:50; do
  IFS=: read -r name source frames <<<"$clip"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$source=size=1920x1080:rate=25" \
    -frames:v "$frames" -pix_fmt rgb24 -c:v png "$work/$name.mkv"
done
# Kdenlive checks the clips against the hashes it saved, and Matroska files
# differ on every write (a random segment id): without the hashes it does
# not stop with a "modified clips" dialog.
grep -v 'name="kdenlive:file_hash"\|name="kdenlive:file_size"' "$here/mix-saved.kdenlive" \
  >"$work/mix-saved.kdenlive"
python3 - "$here" "$work" <<'PY'
import re, sys
here, work = sys.argv[1:]
t = open(f"{here}/transition.kdenlive").read()
t = t.replace("00:00:00.320", "00:00:00.960").replace('"length">9<', '"length">25<')
t = t.replace("a.mkv", "a25.mkv").replace("b.mkv", "b25.mkv")
t = re.sub(r'  <transition id="transition0".*?</transition>\n', "", t, flags=re.S)
open(f"{work}/nocomp.kdenlive", "w").write(t)
t = open(f"{here}/transition.mlt").read()
t = re.sub(r'\s*<filter id="filter0".*?</filter>', "", t, flags=re.S)
open(f"{work}/nofilter.mlt", "w").write(t)
PY

# Starts an editor in its own session and process group; waits for a window.
start() {  # name window-title command...
  local name=$1 title=$2
  shift 2
  local home="$work/$name-home"
  mkdir -p "$home" "$work/$name-run" "$work/$name-tmp"
  chmod 700 "$work/$name-run"
  [[ $name == kdenlive* ]] &&
    cmake --install "$build" --component kdenlive --prefix "$home/.local" >/dev/null
  (cd "$work" && HOME="$home" XDG_RUNTIME_DIR="$work/$name-run" TMPDIR="$work/$name-tmp" \
     QT_QPA_PLATFORM=xcb FREI0R_PATH="$plugins" \
     exec setsid dbus-run-session -- "$@" >"$work/$name.log" 2>&1) &
  pids+=($!)
  local window=""
  for _ in $(seq 120); do
    window=$(xdotool search --name "$title" 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.5
  done
  if [[ -z $window ]]; then
    import -window root "$out/failed-$name.png" || true
    echo "$name: no window \"$title\" (screen: $out/failed-$name.png)" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  sleep 3
  # The first window of that name can be a splash that is gone by now.
  window=$(xdotool search --name "$title" 2>/dev/null | tail -1 || true)
  xdotool windowsize "$window" 1600 1000 windowmove "$window" 0 0
  sleep 2
}
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
stop_last() {  # ends the editor started last (its session's process group)
  local pid=${pids[-1]}
  kill -TERM -- "-$pid" 2>/dev/null || true
  sleep 1
  kill -KILL -- "-$pid" 2>/dev/null || true
}
shot() { sleep 1.5; import -window root "$out/$1"; echo "wrote $out/$1"; }

# Kdenlive: fit the timeline, put the playhead on frame 3, select the
# composition, then search the composition and effect lists.
start kdenlive "transition / HD" kdenlive "$work/transition.kdenlive"
click 296 10; click 353 615 2
click 583 497; click 600 568 2
click 132 393; click 200 77 0.3; xdotool type --delay 80 ray
shot kdenlive-composition.png
click 213 393; click 200 77 0.3; xdotool type --delay 80 ray
shot kdenlive-effect.png
stop_last
# A user's first composition: search the list, drag it onto the clips at
# frame 0, playhead on frame 12, select it.
start kdenlive-new "nocomp / HD" kdenlive "$work/nocomp.kdenlive"
click 296 10; click 353 615 2
click 132 393 1.5; click 200 77 0.3; xdotool type --delay 80 ray; sleep 1.5
xdotool mousemove 75 100 mousedown 1
for p in "90 110" "150 200" "200 400" "190 500" "180 550" "175 553"; do
  xdotool mousemove $p; sleep 0.3
done
sleep 0.5; xdotool mouseup 1; sleep 2
click 620 508 1.5; click 300 566 2.5
shot kdenlive-new-composition.png
stop_last
# The same-track mix Kdenlive saved: playhead on frame 37, select the mix.
start kdenlive-mix "mix-saved / HD" kdenlive "$work/mix-saved.kdenlive"
click 296 10; click 353 615 2
click 629 508 1.5; click 634 600 2.5
shot kdenlive-mix.png
stop_last
# The effect on clip A (V2) at frame 4, one of its keyframes.
start kdenlive-effect "effect / HD" kdenlive "$work/effect.kdenlive"
click 296 10; click 353 615 2
click 600 497; click 600 540 2
shot kdenlive-effect-panel.png
stop_last

# Shotcut reads filter panels only beside its own executable: a private copy
# of its tree with the stock filters linked and ours added.
tree="$work/shotcut"
mkdir -p "$tree/bin" "$tree/share/shotcut/qml/filters"
cp "$(command -v shotcut)" "$tree/bin/"
for entry in /usr/share/shotcut/*; do
  [[ $(basename "$entry") == qml ]] || ln -s "$entry" "$tree/share/shotcut/"
done
for entry in /usr/share/shotcut/qml/*; do
  [[ $(basename "$entry") == filters ]] || ln -s "$entry" "$tree/share/shotcut/qml/"
done
ln -s /usr/share/shotcut/qml/filters/* "$tree/share/shotcut/qml/filters/"
cmake --install "$build" --component shotcut --prefix "$tree" >/dev/null
# Fit the timeline, select clip A, open its filters at frame 4, then the list.
start shotcut "transition.mlt - Shotcut" "$tree/bin/shotcut" "$work/transition.mlt"
click 933 766; click 260 887 0.5; click 103 710
xdotool mousemove 688 675 click --repeat 3 1 key ctrl+a type --delay 50 "00:00:00:04"
xdotool key Return
shot shotcut-filter.png
click 21 289 1.5; xdotool type --delay 80 ray
shot shotcut-filter-list.png
stop_last
# A new filter on clip A at frame 4 with the Keyframes panel; then the
# centre dragged on the video from the middle.
start shotcut-new "nofilter.mlt - Shotcut" "$tree/bin/shotcut" "$work/nofilter.mlt"
click 933 766; click 260 887 0.5; click 103 710 1.5
click 21 289 1.5; xdotool type --delay 80 ray; sleep 1.5
click 103 266 2
xdotool mousemove 688 675 click --repeat 3 1 key ctrl+a type --delay 50 "00:00:00:04"
xdotool key Return
sleep 1.5; click 46 984 2
shot shotcut-new-filter.png
xdotool mousemove 942 354 mousedown 1; sleep 0.3
xdotool mousemove 900 340; sleep 0.3; xdotool mousemove 800 300; sleep 0.3; xdotool mouseup 1
shot shotcut-center-drag.png
stop_last

# Pitivi on a GES project made with the GES API: the effect as Pitivi makes
# it (the bare element name) on clip A (layer 0) over clip B, Completion
# keyframed over the 4 seconds.
for clip in a:testsrc2 b:smptehdbars; do
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "${clip#*:}=size=1280x720:rate=25" -t 4 \
    -pix_fmt yuv420p -c:v libx264 "$work/${clip%%:*}.mp4"
done
FREI0R_PATH="$plugins" GST_REGISTRY="$work/gst-registry.bin" /usr/bin/python3 - "$work" <<'PY'
import os, sys
import gi
gi.require_version("Gst", "1.0"); gi.require_version("GES", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import GES, Gst, GstController
work = sys.argv[1]
Gst.init(None); GES.init()
timeline = GES.Timeline.new_audio_video()
upper, lower = timeline.append_layer(), timeline.append_layer()
length = 4 * Gst.SECOND
clips = [layer.add_asset(GES.UriClipAsset.request_sync(Gst.filename_to_uri(f"{work}/{name}")),
                         0, 0, length, GES.TrackType.VIDEO)
         for layer, name in ((upper, "a.mp4"), (lower, "b.mp4"))]
effect = GES.Effect.new("frei0r-filter-zt-raycurtain")
clips[0].add(effect)
effect.set_child_property("shape", "square")
effect.set_child_property("center-x", 0.35)
control = GstController.InterpolationControlSource()
control.set_property("mode", GstController.InterpolationMode.LINEAR)
effect.set_control_source(control, "completion", "direct")
control.set(0, 0.0); control.set(length, 1.0)
timeline.commit_sync()
timeline.save_to_uri(Gst.filename_to_uri(f"{work}/demo.xges"), None, True)
PY
start pitivi "demo — Pitivi" env GST_REGISTRY="$work/gst-registry.bin" pitivi "$work/demo.xges"
# Effect library, searched.
click 195 74 1.5; click 345 113 0.3; xdotool type --delay 80 ray; sleep 1.5
shot pitivi-effect-list.png
# Back to the media library (the clip panel's place depends on the tab),
# larger panels, clip A selected, its effect opened, 2 s, the properties.
click 75 74 1.5
xdotool mousemove 1100 289 mousedown 1; sleep 0.3
xdotool mousemove 1100 400; sleep 0.3; xdotool mousemove 1100 650; sleep 0.3; xdotool mouseup 1
sleep 1.5; click 700 737 1.5; click 563 541 1.5
xdotool mousemove 1393 614 click --repeat 3 1; sleep 0.3
xdotool key ctrl+a; xdotool type --delay 60 "00:02.000"; xdotool key Return; sleep 2
xdotool mousemove 749 300 click --repeat 10 5; sleep 1; xdotool mousemove 1000 950
shot pitivi-effect-properties.png
