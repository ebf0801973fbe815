#!/usr/bin/env bash
# Without a scheduler: the manifest shared by four local processes with
# --task-index, long entries split, joined exactly (--exact-join), identical
# to one process; a task
# killed mid-run (SIGKILL) and started again finishes the job, leaving no
# partial file; a rerun skips everything.
# Usage: local_tasks_test.sh RAYCURTAIN WORKDIR
set -euo pipefail
RAYCURTAIN=$(realpath "$1")
WORK=$2
source "$(dirname "${BASH_SOURCE[0]}")/batch_lib.sh"
fresh_work

make_fixture
render_reference

# Four tasks at once, then the join.
write_manifest "$WORK/tasks"
pids=()
for i in 0 1 2 3; do
  "$RAYCURTAIN" batch "$WORK/tasks/jobs.json" --task-index "$i" --task-count 4 --split-frames 24 --exact-join --threads 2 -q &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a task failed"; done
[ -d "$WORK/tasks/out/.long.mkv.segments" ] || fail "the long entry was not split"
"$RAYCURTAIN" batch "$WORK/tasks/jobs.json" --join --exact-join -q || fail "the join failed"
compare_with_reference "$WORK/tasks" "$WORK/ref"

# A rerun finds everything finished.
summary=$("$RAYCURTAIN" batch "$WORK/tasks/jobs.json" --task-index 1 --task-count 4 --split-frames 24 --exact-join 2>&1 | tail -1)
[[ $summary == *" 0 succeeded, 0 failed, "* ]] || fail "a rerun rendered again: $summary"

# Task 2 killed while it writes, then started again.
write_manifest "$WORK/killed"
"$RAYCURTAIN" batch "$WORK/killed/jobs.json" --task-index 2 --task-count 4 --split-frames 24 --exact-join --threads 1 -q &
victim=$!
for _ in $(seq 1 2000); do
  [ -n "$(find "$WORK/killed/out" -name ".*.raycurtain-tmp-$victim-*" 2>/dev/null | head -1)" ] && break
  sleep 0.005
done
kill -KILL "$victim"
wait "$victim" 2>/dev/null && fail "the task ended before it was killed"
[ -n "$(find "$WORK/killed/out" -name ".*.raycurtain-tmp-$victim-*" | head -1)" ] || fail "the kill left no temporary to clean"
for i in 0 1 3; do
  "$RAYCURTAIN" batch "$WORK/killed/jobs.json" --task-index "$i" --task-count 4 --split-frames 24 --exact-join -q ||
    fail "task $i failed"
done
"$RAYCURTAIN" batch "$WORK/killed/jobs.json" --join --exact-join -q 2>/dev/null && fail "the join succeeded with a task missing"
"$RAYCURTAIN" batch "$WORK/killed/jobs.json" --task-index 2 --task-count 4 --split-frames 24 --exact-join -q ||
  fail "the restarted task failed"
"$RAYCURTAIN" batch "$WORK/killed/jobs.json" --join --exact-join -q || fail "the join after the restart failed"
sleep 0.2  # an encoder orphaned by the kill has flushed and gone
compare_with_reference "$WORK/killed" "$WORK/ref"
echo "local tasks: outputs identical to one process, nothing left behind"
