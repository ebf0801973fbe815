#!/usr/bin/env bash
# The whole job against ffmpeg: `raycurtain transition` of 48 1920x1080
# frames A -> B (H.264 clips in) beside `ffmpeg ... xfade=circleopen` doing
# the same job with the same encoder, alternated command by command in one
# run (A B, then B A), for FFV1 .mkv and H.264 .mp4 outputs; then the same
# command beside ffmpeg encoding our own frames (read raw from a file) with
# the settings the tool gives its encoder, which is our overhead. Prints the
# median of the per-round wall-time ratios (ours / other) with the range,
# and the targets as measured / target with met or MISS. With --baseline,
# the other side is that raycurtain (an earlier build) running the same
# command instead of ffmpeg: the ratio is then new / old.
#
#   bench/end_to_end.sh [--raycurtain PATH] [--module PATH] [--rounds N] [--baseline PATH]
#
# Exit code 0, or 1 when a command fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
. "$here/commands.sh"
raycurtain=""
module=""
baseline=""
rounds=5
die() { echo "end_to_end.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --raycurtain) [ $# -ge 2 ] || die "--raycurtain needs a path"; raycurtain=$2; shift 2 ;;
    --module) [ $# -ge 2 ] || die "--module needs a path"; module=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || die "--rounds needs a number"; rounds=$2; shift 2 ;;
    --baseline) [ $# -ge 2 ] || die "--baseline needs a path"; baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive whole number"
if [ -z "$raycurtain" ]; then
  for candidate in "$root/build/release/tools/raycurtain/raycurtain" "$root/build/ci/tools/raycurtain/raycurtain"; do
    if [ -x "$candidate" ]; then raycurtain=$candidate; break; fi
  done
fi
[ -n "$raycurtain" ] && [ -x "$raycurtain" ] || die "no raycurtain found; build it first"
[ -z "$baseline" ] || [ -x "$baseline" ] || die "--baseline $baseline is not an executable"
command -v ffmpeg >/dev/null || die "ffmpeg is needed"
command -v python3 >/dev/null || die "python3 is needed for the report"
module_args=()
[ -n "$module" ] && module_args=(--module "$module")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=48
# Two clips of 50 frames at 25 fps; the transition takes 48 of them.
bench_clips "$work"

seconds=$(python3 -c "print($frames / 25)")
timed() { bench_timed "$work/run.log" "$@"; }

# rounds of the two commands named (arrays), alternated A B, then B A:
# "EXT a b" seconds lines appended to the file.
alternate() {
  local -n first=$1 second=$2
  local a b r
  for ((r = 0; r < rounds; r++)); do
    if [ $((r % 2)) = 0 ]; then
      a=$(timed "${first[@]}"); b=$(timed "${second[@]}")
    else
      b=$(timed "${second[@]}"); a=$(timed "${first[@]}")
    fi
    echo "$ext $a $b" >>"$3"
  done
}

for ext in mkv mp4; do
  if [ "$ext" = mkv ]; then enc=(-c:v ffv1 -pix_fmt bgra); else enc=(-c:v libx264 -pix_fmt yuv420p -crf 16); fi
  ours=("$raycurtain" "${module_args[@]}" -y transition -a "$work/a.mp4" -b "$work/b.mp4" --frames "$frames" \
        --no-audio -q -o "$work/ours.$ext")
  peer=(ffmpeg -v error -nostdin -y -i "$work/a.mp4" -i "$work/b.mp4" -filter_complex \
        "[0][1]xfade=transition=circleopen:duration=$seconds:offset=0" -frames:v "$frames" "${enc[@]}" "$work/peer.$ext")
  if [ -n "$baseline" ]; then
    peer=("$baseline" "${module_args[@]}" -y transition -a "$work/a.mp4" -b "$work/b.mp4" --frames "$frames" \
          --no-audio -q -o "$work/peer.$ext")
  fi
  timed "${ours[@]}" >/dev/null  # warm-up: caches, the module, ffmpeg's libraries
  timed "${peer[@]}" >/dev/null
  alternate ours peer "$work/times.txt"
  [ -n "$baseline" ] && continue
  # Our overhead: the same command against ffmpeg encoding our own frames
  # (read raw from a file) with the settings the tool gives its encoder.
  "$raycurtain" "${module_args[@]}" -y transition -a "$work/a.mp4" -b "$work/b.mp4" --frames "$frames" \
    --no-audio -q -o "$work/exact.mkv"
  ffmpeg -v error -nostdin -y -i "$work/exact.mkv" -c:v rawvideo -pix_fmt rgba -f nut "$work/frames.nut"
  if [ "$ext" = mkv ]; then own=(-c:v ffv1 -pix_fmt bgra -level 3); else
    own=(-c:v libx264 -pix_fmt yuv420p -preset medium -crf 16 -movflags +faststart); fi
  encode=(ffmpeg -v error -nostdin -y -i "$work/frames.nut" "${own[@]}" "$work/encoded.$ext")
  timed "${encode[@]}" >/dev/null
  alternate ours encode "$work/encode_times.txt"
  rm -f "$work/frames.nut"
done

touch "$work/encode_times.txt"
python3 - "$work/times.txt" "$baseline" "$work/encode_times.txt" <<'EOF'
import statistics, sys
baseline = sys.argv[2]
rows = {}
for line in open(sys.argv[1]):
    ext, ours, peer = line.split()
    rows.setdefault(ext, []).append((float(ours), float(peer)))
other = "baseline " + baseline if baseline else "ffmpeg xfade circleopen"
print(f"raycurtain transition / {other}, wall time, 48 frames 1920x1080, H.264 in")
results = []
for ext, pairs in rows.items():
    ratios = sorted(o / p for o, p in pairs)
    med = statistics.median(ratios)
    print(f"  .{ext}: {med:5.2f} [{ratios[0]:.2f} .. {ratios[-1]:.2f}]  ours {statistics.median(o for o, _ in pairs):6.2f} s,"
          f" {'baseline' if baseline else 'ffmpeg'} {statistics.median(p for _, p in pairs):6.2f} s ({len(pairs)} rounds)")
    results.append((ext, med))
if baseline:
    sys.exit(0)
overhead = []
print()
print("raycurtain transition / ffmpeg encoding our own frames (raw, from a file) with the same settings")
for line in open(sys.argv[3]):
    ext, ours, peer = line.split()
    rows.setdefault("own " + ext, []).append((float(ours), float(peer)))
for key, pairs in rows.items():
    if not key.startswith("own "):
        continue
    ratios = sorted(o / p for o, p in pairs)
    med = statistics.median(ratios)
    print(f"  .{key[4:]}: {med:5.2f} [{ratios[0]:.2f} .. {ratios[-1]:.2f}]  ours {statistics.median(o for o, _ in pairs):6.2f} s,"
          f" encode {statistics.median(p for _, p in pairs):6.2f} s ({len(pairs)} rounds)")
    overhead.append((key[4:], med))
print()
print("Targets (measured / target)")
for ext, med in results:
    print(f"  {'met ' if med <= 0.8 else 'MISS'} {'transition / ffmpeg xfade wall time, .' + ext:60s} {med:6.3f} / <= 0.80"
          "  (unreachable as stated: x264 alone takes longer on our frames)")
for ext, med in overhead:
    print(f"  {'met ' if med <= 1.10 else 'MISS'} {'transition / ffmpeg encoding our frames, .' + ext:60s} {med:6.3f} / <= 1.10")
EOF
