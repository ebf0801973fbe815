#!/usr/bin/env bash
# The frei0r path in ffmpeg against ffmpeg's own xfade: the documented
# transition recipe (adapters/frei0r/examples/ffmpeg-transition.sh: a
# pass-through instance for the frame time, the timed filter, overlay over
# B) beside `xfade=transition=horzopen` on the same two 1920x1080 H.264
# clips, 48 frames, alternated whole command by whole command (A B, then
# B A). Beside them, in the same rotation, the recipe's ffmpeg part alone
# (format=rgba in place of the two plug-in instances: the conversions to
# RGBA and back and overlay): the floor the plug-ins add to. Outputs:
# yuv420p frames thrown away (the filters alone) and H.264 .mp4 (the whole
# job). Prints the medians of the per-round wall-time ratios with their
# range, and the target as measured / target. With --baseline DIR, the
# other side is the same recipe with the plug-ins of DIR (an earlier
# build, which finds its own module): the ratio is then new / old.
#
#   bench/frei0r_ffmpeg.sh [--plugins DIR] [--module PATH] [--rounds N] [--baseline DIR]
#
# Exit code 0, or 1 when a command fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
. "$here/commands.sh"
plugins=""
module=""
baseline=""
rounds=7
die() { echo "frei0r_ffmpeg.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --plugins) [ $# -ge 2 ] || die "--plugins needs a folder"; plugins=$2; shift 2 ;;
    --module) [ $# -ge 2 ] || die "--module needs a path"; module=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || die "--rounds needs a number"; rounds=$2; shift 2 ;;
    --baseline) [ $# -ge 2 ] || die "--baseline needs a folder"; baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive whole number"
if [ -z "$plugins" ]; then
  for candidate in "$root/build/release/frei0r-1" "$root/build/ci/frei0r-1"; do
    if [ -f "$candidate/zt_raycurtain.so" ]; then plugins=$candidate; break; fi
  done
fi
[ -n "$plugins" ] && [ -f "$plugins/zt_raycurtain.so" ] || die "no frei0r plug-in found; build it first"
[ -z "$baseline" ] || [ -f "$baseline/zt_raycurtain.so" ] || die "--baseline $baseline holds no zt_raycurtain.so"
command -v ffmpeg >/dev/null || die "ffmpeg is needed"
command -v python3 >/dev/null || die "python3 is needed for the report"
export FREI0R_PATH=$plugins
if [ -n "$module" ]; then export ZT_RAYCURTAIN_MODULE=$module; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=48
bench_clips "$work"

timed() { bench_timed "$work/run.log" "$@"; }

example="$root/adapters/frei0r/examples/ffmpeg-transition.sh"
for out in null mp4; do
  if [ "$out" = null ]; then
    target=("$work/out.yuv"); opts=(-frames:v "$frames" -f rawvideo -y)
    rm -f "$work/out.yuv"; ln -s /dev/null "$work/out.yuv"
  else
    target=("$work/out.mp4"); opts=(-frames:v "$frames" -c:v libx264 -crf 16)
  fi
  ours=("$example" "$work/a.mp4" "$work/b.mp4" "${target[0]}" "${opts[@]}")
  peer=(ffmpeg -hide_banner -loglevel error -y -nostdin -i "$work/a.mp4" -i "$work/b.mp4" -filter_complex \
        "[0:v][1:v]xfade=transition=horzopen:duration=0.28:offset=0[out]" -map "[out]" -pix_fmt yuv420p \
        "${opts[@]}" "${target[0]}")
  floor=(ffmpeg -hide_banner -loglevel error -y -nostdin -i "$work/a.mp4" -i "$work/b.mp4" -filter_complex \
         "[0:v]format=rgba,format=rgba[wiped];[1:v][wiped]overlay=format=rgb[out]" -map "[out]" -pix_fmt yuv420p \
         "${opts[@]}" "${target[0]}")
  if [ -n "$baseline" ]; then
    peer=(env FREI0R_PATH="$baseline" "${ours[@]}")
  fi
  timed "${ours[@]}" >/dev/null  # warm-up: caches, the module, ffmpeg's libraries
  timed "${peer[@]}" >/dev/null
  timed "${floor[@]}" >/dev/null
  for ((r = 0; r < rounds; r++)); do
    # Each command first, second and third in turn.
    case $((r % 3)) in
      0) a=$(timed "${ours[@]}"); b=$(timed "${peer[@]}"); c=$(timed "${floor[@]}") ;;
      1) b=$(timed "${peer[@]}"); c=$(timed "${floor[@]}"); a=$(timed "${ours[@]}") ;;
      2) c=$(timed "${floor[@]}"); a=$(timed "${ours[@]}"); b=$(timed "${peer[@]}") ;;
    esac
    echo "$out $a $b $c" >>"$work/times.txt"
  done
done

python3 - "$work/times.txt" "$baseline" <<'PY'
import statistics, sys
other = "baseline" if sys.argv[2] else "xfade"
rows = {}
for line in open(sys.argv[1]):
    out, ours, peer, floor = line.split()
    rows.setdefault(out, []).append((float(ours), float(peer), float(floor)))
print(f"ffmpeg frei0r recipe against {'the baseline plug-ins ' + sys.argv[2] if sys.argv[2] else 'ffmpeg xfade horzopen'},"
      " wall time, 48 frames 1920x1080, H.264 in")
results = []
def line(label, ratios):
    ratios = sorted(ratios)
    med = statistics.median(ratios)
    print(f"    {label:32s} {med:5.2f} [{ratios[0]:.2f} .. {ratios[-1]:.2f}]")
    return med
for out, runs in rows.items():
    name = "frames thrown away" if out == "null" else "H.264 .mp4 out"
    print(f"  {name} ({len(runs)} rounds; medians: recipe {statistics.median(r[0] for r in runs):.2f} s, "
          f"{other} {statistics.median(r[1] for r in runs):.2f} s, floor {statistics.median(r[2] for r in runs):.2f} s)")
    med = line(f"recipe / {other}", [o / p for o, p, _ in runs])
    line(f"floor (no plug-ins) / {other}", [f / p for _, p, f in runs])
    line("recipe / floor", [o / f for o, _, f in runs])
    results.append((name, med))
if sys.argv[2]:
    sys.exit(0)
print()
print("Targets (measured / target)")
for name, med in results:
    print(f"  {'met ' if med <= 1.1 else 'MISS'} {'frei0r recipe / xfade wall time, ' + name:60s} {med:6.3f} / <= 1.10")
PY
