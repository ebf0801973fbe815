#!/usr/bin/env bash
# What a farm leans on, without a scheduler: the manifest and the sidecars
# read as regular files of bounded size; sidecars that must name every file
# of an output as it is on disk; output folders created; the status, the
# plan and the pending items; retries, failure records, the join that
# renders what is missing and names what failed, and the resume; claims that
# keep two runs of one manifest from rendering an item twice, and that a
# killed holder loses; the log lines; a sequence resumed in parts; the
# submission's markers.
# Usage: farm_test.sh RAYCURTAIN WORKDIR
set -euo pipefail
RAYCURTAIN=$(realpath "$1")
WORK=$2
source "$(dirname "${BASH_SOURCE[0]}")/batch_lib.sh"
fresh_work
make_fixture
cd "$WORK"
mkdir -p out
rc() { "$RAYCURTAIN" batch "$@" >/dev/null 2>&1 && echo 0 || echo $?; }

# 1. Manifests and sidecars are regular files of bounded size: a device, a
# FIFO or a huge file is refused at once instead of read without end or
# waited on forever.
expect 1 "/dev/zero: is a character device, not a regular file" timeout 20 "$RAYCURTAIN" batch /dev/zero
mkfifo fifo.json
expect 1 "fifo.json: is a pipe (FIFO), not a regular file" timeout 20 "$RAYCURTAIN" batch fifo.json
truncate -s 65M huge.json
expect 1 "huge.json: is 68157440 bytes, more than a manifest may be (64 MiB)" timeout 20 "$RAYCURTAIN" batch huge.json
rm huge.json
cat >side.json <<'JSON'
[{"a": "in/a.png", "b": "in/b.png", "output": "out/s1.mkv", "frames": 4},
 {"a": "in/a.png", "b": "in/b.png", "output": "out/s2_%02d.png", "frames": 4}]
JSON
expect 0 "2 succeeded" "$RAYCURTAIN" batch side.json
expect 0 "0 succeeded, 0 failed, 2 skipped" "$RAYCURTAIN" batch side.json
ln -sf /dev/zero out/s1.mkv.raycurtain.json   # a sidecar linked to /dev/zero
rm out/s2_%02d.png.raycurtain.json
mkfifo out/s2_%02d.png.raycurtain.json        # a FIFO sidecar
# Neither is the batch's record any more: the outputs count as files of
# someone else's (-y replaces them), and nothing blocks or reads on.
expect 1 "side.json entry 2: output: out/s2_%02d.png: 4 frames of this sequence exist" timeout 20 \
  "$RAYCURTAIN" batch side.json
[[ $LAST_ERR == *"side.json entry 1: output: out/s1.mkv: already exists; give -y"* ]] || fail "$LAST_ERR"
# With -y the sequence is redone; the link to a device is not replaced
# (the output layer never replaces what is not a regular file), in words.
expect 1 "1 succeeded, 1 failed, 0 skipped" timeout 60 "$RAYCURTAIN" batch side.json -y --retries 0
[[ $LAST_ERR == *"out/s1.mkv.raycurtain.json: is a device, not a regular file; refusing to replace it"* ]] ||
  fail "the linked sidecar: $LAST_ERR"
[ -f out/s2_%02d.png.raycurtain.json ] || fail "the FIFO sidecar was not replaced"
rm out/s1.mkv.raycurtain.json
expect 0 "1 succeeded, 0 failed, 1 skipped" "$RAYCURTAIN" batch side.json -y

# 2. A sidecar names every file of its output with its size and a check of
# its first and last bytes: a record that lists fewer files, other files,
# or files whose content changed does not count, and the output is redone.
# tamper SIDECAR FILE...: the sidecar's file list replaced by these files
# (in out/), each with its true size and check, as a careful forger would.
tamper() {
  local sidecar=$1 list="" f size check
  shift
  for f in "$@"; do
    size=$(stat -c %s "out/$f")
    if [ "$size" -le 8192 ]; then check=$(sha256sum <"out/$f"); else
      check=$({ head -c 4096 "out/$f"; tail -c 4096 "out/$f"; } | sha256sum); fi
    list+="${list:+,}{\"bytes\": $size, \"check\": \"${check%% *}\", \"name\": \"$f\"}"
  done
  awk -v list="$list" '/"files": \[/ { print " \"files\": [" list "],"; skip = 1; next }
    skip && /^ \],?$/ { skip = 0; next } !skip' "$sidecar" >"$sidecar.new"
  mv "$sidecar.new" "$sidecar"
  grep -q "\"files\": \[{" "$sidecar" || fail "the test could not rewrite $sidecar"
}
cat >seq.json <<'JSON'
[{"a": "in/a.png", "b": "in/b.png", "output": "out/f_%02d.png", "frames": 6},
 {"a": "in/a.png", "b": "in/b.png", "output": "out/v.mkv", "frames": 6}]
JSON
expect 0 "2 succeeded" "$RAYCURTAIN" batch seq.json
rm out/f_0[1-5].png                     # five of six frames gone, the record lists the one left
tamper "out/f_%02d.png.raycurtain.json" f_00.png
cp in/a.png out/a.png
rm out/v.mkv                            # the video gone, its record names another file
tamper out/v.mkv.raycurtain.json a.png
expect 0 "2 succeeded, 0 failed, 0 skipped" "$RAYCURTAIN" batch seq.json
[ "$(ls out/f_0?.png | wc -l)" -eq 6 ] && [ -f out/v.mkv ] || fail "the tampered outputs were not rebuilt"
# Same size, other bytes at the end: the check tells.
size=$(stat -c %s out/v.mkv)
printf 'XXXXXXXX' | dd of=out/v.mkv bs=1 seek=$((size - 8)) conv=notrunc status=none
expect 0 "1 succeeded, 0 failed, 1 skipped" "$RAYCURTAIN" batch seq.json
echo "farm: bounded, regular manifests and sidecars; tampered and stale sidecars redone"

# 3. Output folders are created, a sequence's too; --check only sees that
# they can be; what cannot be created is reported, the rest renders.
touch notafolder
cat >folders.json <<'JSON'
[{"a": "in/a.png", "output": "made/deeper/x.mkv", "frames": 3},
 {"a": "in/a.png", "output": "made/seq/f_%02d.png", "frames": 3},
 {"a": "in/a.png", "output": "notafolder/x.mkv", "frames": 3}]
JSON
expect 1 "folders.json entry 3: output: notafolder/x.mkv: cannot create the folder notafolder" \
  "$RAYCURTAIN" batch folders.json --check
[ ! -e made ] || fail "--check created folders"
expect 1 "2 succeeded, 0 failed" "$RAYCURTAIN" batch folders.json
[ -f made/deeper/x.mkv ] && [ -f made/seq/f_02.png ] || fail "outputs in new folders missing"

# 4. The plan, retries, failure records, the status, the join that renders
# what is missing and names what failed, and the resume by --items.
cp in/a.png in/flaky.png
cat >plan.json <<'JSON'
[{"a": "in/a.png", "b": "in/b.png", "output": "out/p_long.mkv", "frames": 30, "shape": "round"},
 {"a": "in/flaky.png", "b": "in/b.png", "output": "out/p_flaky.mkv", "frames": 5},
 {"a": "in/b.png", "b": "in/a.png", "output": "out/p_short.mp4", "frames": 8}]
JSON
expect 0 "" "$RAYCURTAIN" batch plan.json --plan --task-count 2 --split-frames 10
want_plan='plan.json: 5 items, 43 frames, 2 tasks
task 0: 2 items, 20 frames
  1:0-9         10 frames   out/p_long.mkv (segment)
  1:20-29       10 frames   out/p_long.mkv (segment)
task 1: 3 items, 23 frames
  1:10-19       10 frames   out/p_long.mkv (segment)
  2             5 frames    out/p_flaky.mkv
  3             8 frames    out/p_short.mp4'
[ "$LAST_OUT" = "$want_plan" ] || fail "the plan differs: $LAST_OUT"
expect 0 "all valid" "$RAYCURTAIN" batch plan.json --check --task-index 1 --task-count 2 --split-frames 10
[ "$LAST_OUT" = "$(sed -n '1p;5,8p' <<<"$want_plan")" ] || fail "--check did not print task 1's share: $LAST_OUT"
printf 'broken' >in/flaky.png
expect 1 "2 succeeded, 1 failed, 0 skipped" "$RAYCURTAIN" batch plan.json --task-index 1 --task-count 2 \
  --split-frames 10 --retries 1
log=$LAST_ERR
grep -q '^==== .* plan.json: task 1 of 2, 3 items, job pid [0-9]*, task attempt 1, pid [0-9]* ====$' <<<"$log" ||
  fail "no separator line: $log"
grep -Eq '^raycurtain: 20[0-9-]+T[0-9:]+Z [^ ]+ attempt 1: start: plan.json entry 2 \(5 frames\) into out/p_flaky.mkv$' <<<"$log" ||
  fail "no start line with time, node and attempt: $log"
grep -q '^raycurtain: error: .* attempt 1: plan.json entry 2: .*(retrying, 1 more)$' <<<"$log" || fail "no retry line: $log"
grep -q '^raycurtain: error: .* attempt 2: plan.json entry 2: .*(gave up after 2 attempts)$' <<<"$log" || fail "no give-up line: $log"
[ -f out/.p_flaky.mkv.raycurtain-failed ] || fail "no failure record"
# Task 0 never ran; the status says what is where.
expect 1 "" "$RAYCURTAIN" batch plan.json --status --split-frames 10
status=$LAST_OUT
for want in "entry 1   partial  10/30 frames    out/p_long.mkv  (1 of 3 segments done)" \
  "  frames 0-9        pending  10 frames" "  frames 10-19      done     10 frames  ($(hostname), attempt 1, " \
  "entry 2   failed   0/5 frames      out/p_flaky.mkv  (2 attempts, last on $(hostname) (job pid " \
  "entry 3   done     8/8 frames      out/p_short.mp4  ($(hostname), attempt 1, " \
  "entries: 1 done, 1 partial, 1 failed; frames: 18 of 43 done" \
  "waiting for: 2 pending (plan.json entry 1 frames 0-9, plan.json entry 1 frames 20-29); 1 failed (plan.json entry 2)" \
  "resume with: raycurtain batch plan.json --split-frames 10"; do
  [[ $status == *"$want"* ]] || fail "no '$want' in the status: $status"
done
expect 0 "" "$RAYCURTAIN" batch plan.json --list-pending --split-frames 10
[ "$LAST_OUT" = "1:0-9,1:20-29,2" ] || fail "pending items: $LAST_OUT"
# The join: renders the missing items, joins, and names the failed one
# with the command that resumes.
expect 1 "plan.json entry 2: failed 2 times, last on " "$RAYCURTAIN" batch plan.json --join --split-frames 10
[[ $LAST_ERR == *"not finished: 1 item(s) failed; resume with: raycurtain batch plan.json --split-frames 10"* ]] ||
  fail "the join did not name the resume: $LAST_ERR"
[[ $LAST_ERR == *"1 succeeded, 1 failed, 1 skipped (join of 3 entries)"* ]] || fail "the join did not complete the rest: $LAST_ERR"
[ -f out/p_long.mkv ] && [ -f out/p_short.mp4 ] && [ ! -e out/p_flaky.mkv ] || fail "the join left work undone"
cp in/a.png in/flaky.png                # fixed (a new entry: its attempts count from 1); the resume renders what is not done
expect 0 "1 succeeded, 0 failed, 0 skipped" "$RAYCURTAIN" batch plan.json --split-frames 10 \
  --items "$("$RAYCURTAIN" batch plan.json --list-pending --split-frames 10)"
[ ! -e out/.p_flaky.mkv.raycurtain-failed ] || fail "the failure record outlived the success"
expect 0 "" "$RAYCURTAIN" batch plan.json --status --split-frames 10
[[ $LAST_OUT == *"waiting for: nothing, every entry is done"* ]] || fail "not all done: $LAST_OUT"
[[ $LAST_OUT == *"entry 2   done     5/5 frames      out/p_flaky.mkv  ($(hostname), attempt 1, "* ]] ||
  fail "the status does not say where and which attempt: $LAST_OUT"
for name in p_long.mkv p_short.mp4 p_flaky.mkv; do
  [ "$(frame_hashes out/$name)" != "" ] || fail "$name does not decode"
done
"$RAYCURTAIN" transition -a in/a.png -b in/b.png -o out/p_ref.mkv --frames 30 --shape round -q
[ "$(frame_hashes out/p_long.mkv)" = "$(frame_hashes out/p_ref.mkv)" ] || fail "the joined entry differs from one render"
echo "farm: plan, retries, status, join of what is missing, resume"

# 5. Claims: two runs of one manifest at once render every item once; a
# claim of a killed holder on this node is taken over at once; another
# node's claim is left alone until its lease runs out.
mkdir -p twice
cat >twice/jobs.json <<'JSON'
[{"a": "../in/big_a.png", "b": "../in/big_b.png", "output": "out/t1.mkv", "frames": 24},
 {"a": "../in/big_a.png", "b": "../in/big_b.png", "output": "out/t2.mkv", "frames": 24, "shape": "round"},
 {"a": "../in/big_a.png", "b": "../in/big_b.png", "output": "out/t3.mkv", "frames": 24, "shape": "doors"},
 {"a": "../in/big_a.png", "b": "../in/big_b.png", "output": "out/t4.mkv", "frames": 24, "direction": 40}]
JSON
"$RAYCURTAIN" batch twice/jobs.json --threads 1 2>twice/first.log &
first=$!
"$RAYCURTAIN" batch twice/jobs.json --threads 1 2>twice/second.log || fail "the second run failed"
wait "$first" || fail "the first run failed"
renders=$(cat twice/first.log twice/second.log | grep -c ': rendered 24 frames of ')
[ "$renders" -eq 4 ] || fail "4 items rendered $renders times by two runs: $(cat twice/*.log)"
grep -q 'claimed by .*; left to it\|finished before' twice/second.log || fail "the second run did not say what it left"
for t in 1 2 3 4; do [ -f twice/out/t$t.mkv.raycurtain.json ] || fail "t$t not finished"; done
[ -z "$(find twice/out -name '.*')" ] || fail "claims left behind: $(find twice/out -name '.*')"

rm -rf twice/out
"$RAYCURTAIN" batch twice/jobs.json --threads 1 -q --entry 1 &
victim=$!
# wait_for FILE [SECONDS]: slow builds (sanitizers) take their time.
wait_for() { for _ in $(seq 1 $((${2:-20} * 100))); do [ -e "$1" ] && return 0; sleep 0.01; done; return 1; }
wait_for twice/out/.t1.mkv.raycurtain-claim || fail "no claim while rendering"
kill -KILL "$victim"
wait "$victim" 2>/dev/null || true
[ -e twice/out/.t1.mkv.raycurtain-claim ] || fail "the kill left no claim to take over"
expect 0 "1 succeeded" timeout 60 "$RAYCURTAIN" batch twice/jobs.json --entry 1
[[ $LAST_ERR != *"claimed by"* ]] || fail "a dead holder's claim on this node was waited on: $LAST_ERR"
# A claim from another node: left alone while its lease runs, then taken.
# (Its times set, not waited for: slow builds under sanitizers start slowly.)
printf '{"node": "elsewhere", "job": "77_1", "pid": 1, "attempt": 1, "since": 0}\n' >twice/out/.t2.mkv.raycurtain-claim
touch -d '-5 seconds' twice/out/.t2.mkv.raycurtain-claim
expect 0 "claimed by elsewhere, job 77_1, attempt 1" "$RAYCURTAIN" batch twice/jobs.json --entry 2 --lease 60
[ ! -e twice/out/t2.mkv ] || fail "another node's live claim was not respected"
touch -d '-61 seconds' twice/out/.t2.mkv.raycurtain-claim
expect 0 "1 succeeded" "$RAYCURTAIN" batch twice/jobs.json --entry 2 --lease 60
[ -f twice/out/t2.mkv ] && [ ! -e twice/out/.t2.mkv.raycurtain-claim ] || fail "the stale claim was not taken over"
# A FIFO planted at a claim's name is neither opened for writing nor waited on.
mkfifo twice/out/.t3.mkv.raycurtain-claim
expect 1 "twice/out/.t3.mkv.raycurtain-claim: is not a regular file, not a claim; remove it" \
  timeout 20 "$RAYCURTAIN" batch twice/jobs.json --entry 3
rm twice/out/.t3.mkv.raycurtain-claim
echo "farm: claims keep two runs apart, and die with their holder"

# 6. An unsplit sequence resumes at the first part not finished (parts of
# 16 frames kept among its segments) and is still committed whole at once:
# killed after its first part, the rerun renders the rest, and the files
# are those of an uninterrupted run.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 in/wide_a.png
ffmpeg -nostdin -v error -y -f lavfi -i smptebars=size=1280x720 -frames:v 1 in/wide_b.png
for dir in parts parts_ref; do
  mkdir -p $dir
  echo '[{"a": "../in/wide_a.png", "b": "../in/wide_b.png", "output": "out/s_%03d.png", "frames": 64, "shape": "round"}]' \
    >$dir/jobs.json
done
"$RAYCURTAIN" batch parts_ref/jobs.json -q
"$RAYCURTAIN" batch parts/jobs.json --threads 1 -q &
victim=$!
wait_for 'parts/out/.s_#03d.png.segments/frames-00000000-00000015/s_%03d.png.raycurtain.json' 180 ||
  fail "no part finished"
kill -KILL "$victim"
wait "$victim" 2>/dev/null || true
[ ! -e parts/out/s_000.png ] || fail "frames appeared before the sequence was whole (or the run ended before the kill)"
expect 1 "" "$RAYCURTAIN" batch parts/jobs.json --status
[[ $LAST_OUT =~ entry\ 1\ +partial\ +[1-6][0-9]/64\ frames\ +parts/out/s_%03d.png\ +\([0-9]+\ frames\ in\ finished\ parts ]] ||
  fail "the status does not show the finished parts: $LAST_OUT"
expect 0 "1 succeeded" "$RAYCURTAIN" batch parts/jobs.json
[[ $LAST_ERR =~ rendered\ ([0-9]+)\ frames\ of\ jobs.json\ entry\ 1\ \(.*resumed:\ ([0-9]+)\ frames\ were\ finished\ before ]] ||
  fail "the rerun did not resume: $LAST_ERR"
[ "${BASH_REMATCH[2]}" -ge 16 ] && [ "$((BASH_REMATCH[1] + BASH_REMATCH[2]))" -eq 64 ] || fail "resumed wrongly: $LAST_ERR"
for n in $(seq -f %03g 0 63); do
  cmp -s parts/out/s_$n.png parts_ref/out/s_$n.png || fail "frame $n differs from an uninterrupted run"
done
[ -z "$(find parts/out -name '.*')" ] || fail "parts left behind: $(find parts/out -name '.*' | head -3)"
echo "farm: a sequence resumed at its first unfinished part, the same files as one run"

# 7. The submission's markers: a task that does not see what the submitter
# saw stops with one line each, before rendering.
mkdir -p sub
cp seq.json sub/jobs.json
sed -i 's|in/|../in/|g' sub/jobs.json
expect 0 "all valid" "$RAYCURTAIN" batch sub/jobs.json --check --mark-submission abc123
[ -f sub/.jobs.json.raycurtain-submission-abc123.json ] && [ -f sub/out/.raycurtain-submission-abc123 ] ||
  fail "no markers"
expect 1 "no marker of submission nope beside the manifest" "$RAYCURTAIN" batch sub/jobs.json --submission nope
[[ $LAST_ERR == *"submission nope: this node does not see what the submitter saw; nothing rendered"* ]] ||
  fail "no closing line: $LAST_ERR"
mv sub/out/.raycurtain-submission-abc123 sub/out/.moved
expect 1 "sub/out: no marker of submission abc123: not the output folder the submitter saw" \
  "$RAYCURTAIN" batch sub/jobs.json --submission abc123
mv sub/out/.moved sub/out/.raycurtain-submission-abc123
touch -d '-1 hour' in/b.png
expect 1 "jobs.json entry 1: its inputs are not the files the submitter saw" \
  "$RAYCURTAIN" batch sub/jobs.json --submission abc123
[ -z "$(ls sub/out)" ] || fail "a refused task rendered"
touch in/b.png
expect 0 "" "$RAYCURTAIN" batch sub/jobs.json --check --mark-submission abc123
expect 0 "2 succeeded" "$RAYCURTAIN" batch sub/jobs.json --submission abc123
expect 0 "0 succeeded, 0 failed, 2 skipped" "$RAYCURTAIN" batch sub/jobs.json --join --submission abc123
[ ! -e sub/.jobs.json.raycurtain-submission-abc123.json ] && [ ! -e sub/out/.raycurtain-submission-abc123 ] ||
  fail "the join left the markers of a finished submission"
echo "farm: all cases passed"
