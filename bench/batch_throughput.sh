#!/usr/bin/env bash
# End-to-end throughput of one node for a typical batch entry: a 1080p A over
# B transition of 48 frames, 8-bit, to .mkv (FFV1) and to .mp4 (H.264),
# rendered by 'raycurtain batch' on all cores. The two outputs alternate in
# one run (mkv, mp4, mkv, mp4, ...) so that the machine's load falls on both
# alike; prints the median frames per second of each with its spread, the
# bytes per frame written, and the join's cost for a split entry.
# Then a split entry against an unsplit one (see below; SPLIT_ROUNDS rounds,
# 3 by default; SPLIT_ONLY=1 runs only that, SPLIT_EXTS="mkv" one output).
# Usage: bench/batch_throughput.sh RAYCURTAIN [ROUNDS]
set -euo pipefail
tool=$(realpath "$1")
rounds=${2:-5}
work=$(mktemp -d /tmp/raycurtain-throughput-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 a.png
ffmpeg -nostdin -v error -f lavfi -i smptebars=size=1920x1080 -frames:v 1 b.png
frames=48
for ext in mkv mp4; do
  printf '[{"a": "a.png", "b": "b.png", "output": "out.%s", "frames": %d, "shape": "round", "direction": {"0": 0, "47": 90}}]\n' \
    "$ext" "$frames" >"$ext.json"
done

declare -A times
if [ -z "${SPLIT_ONLY:-}" ]; then
for ((r = 0; r < rounds; r++)); do
  for ext in mkv mp4; do
    start=$(date +%s.%N)
    "$tool" batch "$ext.json" --force -q
    end=$(date +%s.%N)
    times[$ext]+="$(echo "$end - $start" | bc) "
  done
done

stats() {  # seconds...: median fps and the spread (min-max fps)
  printf '%s\n' "$@" | sort -g | awk -v f="$frames" '{t[NR]=$1} END {m=t[int((NR+1)/2)];
    printf "%.1f fps (%.1f..%.1f over %d runs)", f/m, f/t[NR], f/t[1], NR}'
}
for ext in mkv mp4; do
  read -ra list <<<"${times[$ext]}"
  echo "1080p 8-bit, $frames frames to .$ext: $(stats "${list[@]}"), $(( $(stat -c %s "out.$ext") / frames )) bytes per frame"
done

# The join of a split entry: both stream copies of their segments (FFV1 and H.264).
for ext in mkv mp4; do
  "$tool" batch "$ext.json" --force --split-frames 12 -q
  rm -f "out.$ext" "out.$ext.raycurtain.json"
  for t in 0 1 2 3; do "$tool" batch "$ext.json" --split-frames 12 --task-index $t --task-count 4 -q; done
  start=$(date +%s.%N)
  "$tool" batch "$ext.json" --join -q
  end=$(date +%s.%N)
  echo "join of 4 segments into .$ext: $(echo "$end - $start" | bc) s"
done
fi

# A split entry that pays: 240 frames 1080p with sound (A and B each carry
# a tone, crossfaded), .mp4 (H.264 segments joined by stream copy) and .mkv
# (FFV1). One task of one processor renders it unsplit; four tasks of one
# processor each render a quarter, then the join; the two alternate. Prints
# the join's time and the ratio one task / four tasks with its spread.
split_frames=240
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -f lavfi -i sine=f=440:d=10 \
  -c:v libx264 -pix_fmt yuv420p -crf 18 -c:a aac -shortest clip_a.mp4
ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=1920x1080:rate=25,trim=duration=10 -f lavfi -i sine=f=660:d=10 \
  -c:v libx264 -pix_fmt yuv420p -crf 18 -c:a aac -shortest clip_b.mp4
cpus=($(python3 -c "import os; print(' '.join(map(str, sorted(os.sched_getaffinity(0))[-4:])))"))
split_rounds=${SPLIT_ROUNDS:-3}
for ext in ${SPLIT_EXTS:-mp4 mkv}; do
  printf '[{"a": "clip_a.mp4", "b": "clip_b.mp4", "output": "long.%s", "frames": %d, "shape": "round"}]\n' \
    "$ext" "$split_frames" >"long_$ext.json"
  ones=() fours=() joins=()
  for ((r = 0; r < split_rounds; r++)); do
    for order in one four; do
      [ $((r % 2)) = 1 ] && order=$([ "$order" = one ] && echo four || echo one)
      rm -rf "long.$ext" "long.$ext.raycurtain.json" ".long.$ext.segments"
      start=$(date +%s.%N)
      if [ "$order" = one ]; then
        taskset -c "${cpus[0]}" "$tool" batch "long_$ext.json" --threads 1 -q
        end=$(date +%s.%N); ones+=("$(echo "$end - $start" | bc)")
      else
        pids=()
        for t in 0 1 2 3; do
          taskset -c "${cpus[$t]}" "$tool" batch "long_$ext.json" --threads 1 --split-frames 60 \
            --task-index $t --task-count 4 -q & pids+=($!)
        done
        for p in "${pids[@]}"; do wait "$p"; done
        joined=$(date +%s.%N)
        taskset -c "${cpus[0]}" "$tool" batch "long_$ext.json" --join -q
        end=$(date +%s.%N); fours+=("$(echo "$end - $start" | bc)"); joins+=("$(echo "$end - $joined" | bc)")
      fi
    done
  done
  python3 - "$ext" "${ones[*]}" "${fours[*]}" "${joins[*]}" <<'PY'
import statistics, sys
ext, ones, fours, joins = sys.argv[1], *[list(map(float, a.split())) for a in sys.argv[2:5]]
ratios = sorted(o / f for o, f in zip(ones, fours))
join = statistics.median(joins)
speed = statistics.median(ratios)
print(f"split 240 frames 1080p with sound to .{ext}: 1 task {statistics.median(ones):.1f} s, 4 tasks "
      f"{statistics.median(fours):.1f} s (join {join:.2f} s [{min(joins):.2f} .. {max(joins):.2f}])")
print(f"  {'met ' if join <= 2.0 else 'MISS'} join of 240 1080p frames with sound, .{ext}: {join:.2f} s / <= 2 s")
print(f"  {'met ' if speed >= 2.5 else 'MISS'} 1 task / 4 tasks of 1 processor, .{ext}: {speed:.2f} "
      f"[{ratios[0]:.2f} .. {ratios[-1]:.2f}] / >= 2.5")
PY
done
