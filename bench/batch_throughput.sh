#!/usr/bin/env bash
# End-to-end throughput of one node for a typical batch entry: a 1080p A over
# B transition of 48 frames, 8-bit, to .mkv (FFV1) and to .mp4 (H.264),
# rendered by 'raycurtain batch' on all cores. The two outputs alternate in
# one run (mkv, mp4, mkv, mp4, ...) so that the machine's load falls on both
# alike; prints the median frames per second of each with its spread, the
# bytes per frame written, and the join's cost for a split entry.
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

# The join of a split entry: stream copy (.mkv) against encoding once (.mp4).
for ext in mkv mp4; do
  "$tool" batch "$ext.json" --force --split-frames 12 -q
  rm -f "out.$ext" "out.$ext.raycurtain.json"
  for t in 0 1 2 3; do "$tool" batch "$ext.json" --split-frames 12 --task-index $t --task-count 4 -q; done
  start=$(date +%s.%N)
  "$tool" batch "$ext.json" --join -q
  end=$(date +%s.%N)
  echo "join of 4 segments into .$ext: $(echo "$end - $start" | bc) s"
done
