#!/usr/bin/env bash
# On a one-node Slurm cluster started for the test: the manifest submitted
# as a 4-task array (the 96-frame entry split across the tasks) with the join
# as a dependent job, every frame compared with a single-process render;
# then a task killed mid-run (SIGKILL): the join (afterany) renders what it
# left, outputs complete and identical, no partial file. The cluster is
# stopped whatever happens.
# Usage: slurm_test.sh RAYCURTAIN WORKDIR [BUDGET_SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
RAYCURTAIN=$(realpath "$1")
WORK=$2
budget=${3:-240}
export RAYCURTAIN
# Each task renders a 24-frame segment of 1280x720 frames on one core: long
# enough to be caught running.
export BIG_SIZE=1280x720
source "$here/batch_lib.sh"
source "$here/slurm_cluster.sh"

cluster_test_folder "$WORK" "$budget"

cluster_start "$WORK/cluster"
make_fixture
render_reference

state() { scontrol -o show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -1 | cut -d= -f2; }
gone() { [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; }
submit() {  # folder: prints the array and join ids
  (cd "$1" && bash "$root/scripts/slurm/submit.sh" --tasks 4 --split-frames 24 --sbatch --cpus-per-task=1 jobs.json \
    -- --exact-join)
}

# 1. The array and its join.
write_manifest "$WORK/farm"
ids=$(submit "$WORK/farm")
array=$(awk '/^array/ {print $2}' <<<"$ids")
join=$(awk '/^join/ {print $2}' <<<"$ids")
wait_until 120 gone "$join" || fail "the join did not finish"
for t in 0 1 2 3; do
  [ "$(state "${array}_$t")" = COMPLETED ] || fail "task $t: $(state "${array}_$t")"
done
[ "$(state "$join")" = COMPLETED ] || fail "the join: $(state "$join")"
compare_with_reference "$WORK/farm" "$WORK/ref"
echo "slurm: 4-task array and join identical to one process"

# 2. A task killed while it renders (not requeued): the join, which runs
# after every task whatever its state, renders what the task left.
write_manifest "$WORK/requeue"
ids=$(submit "$WORK/requeue")
array=$(awk '/^array/ {print $2}' <<<"$ids")
join=$(awk '/^join/ {print $2}' <<<"$ids")
victim="${array}_1"
# Kill once it is writing.
wait_until 60 bash -c "[ -n \"\$(find '$WORK/requeue/out' -name '.*.raycurtain-tmp-*' 2>/dev/null | head -1)\" ] &&
  [ \"\$(scontrol -o show job $victim | grep -o 'JobState=[A-Z]*')\" = JobState=RUNNING ]" ||
  fail "task 1 never ran"
scancel --signal=KILL --full "$victim"
wait_until 120 gone "$join" || fail "the join did not finish"
killed=$(state "$victim")
[ "$killed" != COMPLETED ] || fail "task 1 finished before it was killed"
[ "$(state "$join")" = COMPLETED ] || fail "the join: $(state "$join")"
grep -q ': rendered [0-9]* frames of ' "$WORK"/requeue/raycurtain-logs/raycurtain-join-"$join".out ||
  fail "the join rendered nothing of what the killed task left"
compare_with_reference "$WORK/requeue" "$WORK/ref"
echo "slurm: a killed task ($killed) completed by the join without hand work: identical, nothing left behind"
