#!/usr/bin/env bash
# raycurtain batch end to end on small fixtures: an entry renders what the
# transition command renders; bad entries are reported by line before
# anything renders; a failing entry does not stop the others; reruns skip
# what is finished and redo what changed or is damaged; segments given by
# --frame-range join into the whole; command-line errors exit with 2.
# Usage: cli_test.sh RAYCURTAIN WORKDIR
set -euo pipefail
RAYCURTAIN=$(realpath "$1")
WORK=$2
source "$(dirname "${BASH_SOURCE[0]}")/batch_lib.sh"
fresh_work
make_fixture
cd "$WORK"
mkdir -p out

# 1. A CSV entry with keyframes renders exactly what the transition command does.
cat >one.csv <<'CSV'
a,b,output,frames,shape,direction,easing
in/a.png,in/b.png,out/csv.mkv,12,round,"0@0,90@11",ease-in
CSV
"$RAYCURTAIN" batch one.csv -q
"$RAYCURTAIN" transition -a in/a.png -b in/b.png -o out/cli.mkv --frames 12 --shape round --direction 0@0,90@11 \
  --easing ease-in -q
[ "$(frame_hashes out/csv.mkv)" = "$(frame_hashes out/cli.mkv)" ] || fail "the entry differs from the transition command"

# 2. Bad entries: every one reported with its line, nothing rendered.
cat >bad.csv <<'CSV'
a,output,frames,shape,colour
in/a.png,out/x1.mkv,12,circle,
in/a.png,,12,round,
in/missing.png,out/x2.mkv,12,round,
in/a.png,out/x5.mkv,1,round,
in/a.png,out/x6.mkv,12,round,
in/a.png,out/x6.mkv,12,square,
in/a.png,out/x8.mkv,12,round,red
CSV
expect 1 "nothing was rendered (--strict)" "$RAYCURTAIN" batch bad.csv --strict
for want in "bad.csv line 2: shape: unknown choice 'circle'" "bad.csv line 3: output: missing" \
  "bad.csv line 4: a: in/missing.png: no such file" "bad.csv line 5: frames: a transition needs at least 2 frames" \
  "bad.csv line 7: output: out/x6.mkv is also the output of bad.csv line 6" "bad.csv line 8: colour: unknown field"; do
  [[ $LAST_ERR == *"$want"* ]] || fail "no '$want' in: $LAST_ERR"
done
[ -z "$(ls out | grep x)" ] || fail "a bad manifest rendered something under --strict"
expect 1 "bad.csv line 2" "$RAYCURTAIN" batch bad.csv --check
[ -z "$(ls out | grep x)" ] || fail "--check rendered something"
# Without --strict the one rule: every problem reported, the valid entry
# renders, the run ends with 1.
expect 1 "1 succeeded, 0 failed, 0 skipped" "$RAYCURTAIN" batch bad.csv
[[ $LAST_ERR == *"bad.csv line 4: a: in/missing.png: no such file"* ]] || fail "a problem went unreported: $LAST_ERR"
[ "$(ls out | grep x | tr "\n" " ")" = "x6.mkv x6.mkv.raycurtain.json " ] || fail "not exactly the valid entry rendered: $(ls out | grep x)"

# 3. --check opens the inputs: B of another size is refused before rendering.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=80x44 -frames:v 1 in/small.png
printf '[{"a": "in/a.png", "b": "in/small.png", "output": "out/s.mkv", "frames": 4}]' >size.json
expect 1 "size.json entry 1: in/small.png: B is 80x44" "$RAYCURTAIN" batch size.json --check

# 4. One failing entry does not stop the others.
printf 'not a picture' >in/broken.png
cat >mixed.json <<'JSON'
[{"a": "in/a.png", "output": "out/m1.mkv", "frames": 5},
 {"a": "in/broken.png", "output": "out/m2.mkv", "frames": 5},
 {"a": "in/a.png", "output": "out/m3_%02d.png", "frames": 5}]
JSON
expect 1 "2 succeeded, 1 failed, 0 skipped" "$RAYCURTAIN" batch mixed.json
[[ $LAST_ERR == *"raycurtain: error: "*" attempt 3: mixed.json entry 2: "*"(gave up after 3 attempts)"* ]] ||
  fail "the failure is not named with its attempts: $LAST_ERR"
[ -f out/m1.mkv ] && [ -f out/m3_04.png ] && [ ! -e out/m2.mkv ] || fail "outputs of the good entries missing"

# 5. A rerun skips what is finished and redoes what changed or is damaged.
cat >re.json <<'JSON'
[{"a": "in/a.png", "b": "in/b.png", "output": "out/r1.mkv", "frames": 6},
 {"a": "in/a.png", "b": "in/b.png", "output": "out/r2.mp4", "frames": 6},
 {"a": "in/a.png", "output": "out/r3_%02d.png", "frames": 6}]
JSON
expect 0 "3 succeeded, 0 failed, 0 skipped" "$RAYCURTAIN" batch re.json
expect 0 "0 succeeded, 0 failed, 3 skipped" "$RAYCURTAIN" batch re.json
truncate -s 100 out/r1.mkv                          # damaged output
rm out/r3_03.png                                     # a frame lost
expect 0 "2 succeeded, 0 failed, 1 skipped" "$RAYCURTAIN" batch re.json
sed -i 's/"output": "out\/r2.mp4", "frames": 6/"output": "out\/r2.mp4", "frames": 7/' re.json  # changed entry
expect 0 "1 succeeded, 0 failed, 2 skipped" "$RAYCURTAIN" batch re.json
[ "$(frame_hashes out/r2.mp4 | wc -l)" -eq 7 ] || fail "the changed entry was not rendered again"
touch -d '+1 hour' in/b.png                          # a changed input
expect 0 "2 succeeded, 0 failed, 1 skipped" "$RAYCURTAIN" batch re.json
echo garbage >out/r1.mkv.raycurtain.json             # a damaged record
expect 0 "1 succeeded, 0 failed, 2 skipped" "$RAYCURTAIN" batch re.json
expect 0 "3 succeeded, 0 failed, 0 skipped" "$RAYCURTAIN" batch re.json --force

# 6. Segments by --frame-range, joined exactly (--exact-join: lossless
# segments, H.264 encoded once), equal the whole render file for file; the
# join names what is missing until then.
printf '[{"a": "in/a.png", "b": "in/b.png", "output": "out/whole.mkv", "frames": 20, "shape": "square"},
 {"a": "in/a.png", "b": "in/b.png", "output": "out/parts.mp4", "frames": 20, "shape": "square"}]' >ranges.json
expect 0 "1 succeeded" "$RAYCURTAIN" batch ranges.json --entry 2 --frame-range 0-7 --exact-join
expect 1 "ranges.json entry 2: out/parts.mp4: not complete: no finished segment starts at frame 8" \
  "$RAYCURTAIN" batch ranges.json --join --entry 2 --exact-join
expect 0 "1 succeeded" "$RAYCURTAIN" batch ranges.json --entry 2 --frame-range 8-19 --exact-join
expect 0 "1 succeeded" "$RAYCURTAIN" batch ranges.json --join --entry 2 --exact-join
"$RAYCURTAIN" batch ranges.json --entry 1 -q
"$RAYCURTAIN" transition -a in/a.png -b in/b.png -o out/whole.mp4 --frames 20 --shape square --threads 8 -q
[ "$(frame_hashes out/parts.mp4)" = "$(frame_hashes out/whole.mp4)" ] || fail "joined .mp4 differs from one render"
cmp -s out/parts.mp4 out/whole.mp4 || fail "the .mp4 encoded once from the segments is not the same file"
[ -z "$(find out -name '.*' ! -name . ! -name '*.raycurtain-failed')" ] || fail "segments left after the join"

# 7. The scheduler's environment chooses the task; command-line errors exit 2.
SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=2 \
  expect 0 "(task 1 of 3, 1 items)" "$RAYCURTAIN" batch re.json --force
expect 2 "--task-index: 4 is not below the task count 4" "$RAYCURTAIN" batch re.json --task-index 4 --task-count 4
expect 2 "--task-count: needed with --task-index" "$RAYCURTAIN" batch re.json --task-index 1
expect 2 "--frame-range: 'x' is not START-END" "$RAYCURTAIN" batch ranges.json --entry 1 --frame-range x
expect 2 "--frame-range: the manifest holds several entries" "$RAYCURTAIN" batch ranges.json --frame-range 0-3
expect 2 "--frame-range: ranges.json entry 1 has frames 0-19" "$RAYCURTAIN" batch ranges.json --entry 1 --frame-range 0-20
expect 2 "--split-frames: must be 1 or more" "$RAYCURTAIN" batch re.json --split-frames -2
expect 2 "--entry: the manifest holds entries 1 to 3" "$RAYCURTAIN" batch re.json --entry 9
expect 2 "--threads: 100000 is outside 0 to 256" "$RAYCURTAIN" batch re.json --threads 100000
SLURM_ARRAY_TASK_ID=x SLURM_ARRAY_TASK_MIN=0 expect 1 "SLURM_ARRAY_TASK_ID: 'x' is not a whole number" \
  "$RAYCURTAIN" batch re.json
expect 1 "nope.json: no such file" "$RAYCURTAIN" batch nope.json
printf '[{"a": "in/a.png",' >cut.json
expect 1 "cut.json line 1: not valid JSON" "$RAYCURTAIN" batch cut.json
echo "batch command line: all cases passed"
