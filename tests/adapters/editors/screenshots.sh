#!/usr/bin/env bash
# Screenshots of the effect in the real editors, for the README: Kdenlive
# (the composition in the composition list and its controls, the effect in
# the effect list, the effect's controls on a clip) and Shotcut (the filter
# panel and the filter list), each opened on a project of this folder under
# a private Xvfb with a fresh HOME. Clicks are at fixed positions of a 1600x1000 window; look at the
# pictures before using them.
#   usage: screenshots.sh BUILD_DIR OUT_DIR    (e.g. build/ci docs)
# Needs kdenlive, shotcut, xvfb, xdotool, imagemagick (import), dbus, ffmpeg.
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
  [[ -n $window ]] || { echo "$name: no window \"$title\"" >&2; cat "$work/$name.log" >&2; exit 1; }
  sleep 3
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
