#!/usr/bin/env bash
# The farm path on three Slurm nodes (node1..node3, each slurmd in network,
# PID and UTS namespaces of its own, over a bridge; the file system shared):
#   1. the array spread over all three nodes (the job completion records'
#      node lists), outputs identical to one process;
#   2. a node killed while it renders (its slurmd and every process of it):
#      its tasks requeued and finished by the other nodes, the requeued task
#      taking over its own claims at once; outputs identical;
#   3. two submissions of the same manifest into one folder at once: every
#      item rendered once over both, both joins complete;
#   4. an entry that fails: retried in the task with the reason logged, the
#      join names it and prints the one command that resumes; after the fix
#      that command finishes the batch.
# The cluster, its namespaces and its bridge are removed whatever happens.
# Usage: slurm_nodes_test.sh RAYCURTAIN WORKDIR [BUDGET_SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
RAYCURTAIN=$(realpath "$1")
WORK=$2
budget=${3:-300}
export RAYCURTAIN
export BIG_SIZE=1280x720  # segments long enough to be caught running
source "$here/batch_lib.sh"
source "$here/slurm_cluster.sh"

if ! unshare --net --uts --pid --fork true 2>/dev/null; then
  echo "slurm nodes: skipped, this machine gives no network, PID and UTS namespaces (a container without CAP_SYS_ADMIN)"
  exit 0
fi
cluster_test_folder "$WORK" "$budget"

start=$SECONDS
cluster_start_nodes "$WORK/cluster" 3
echo "slurm nodes: three nodes up in $((SECONDS - start)) s"
make_fixture
render_reference

state() { scontrol -o show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -1 | cut -d= -f2; }
gone() { [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; }
# submit FOLDER [submit.sh options]: prints the array and join ids. Claims
# of dead holders on other nodes expire after 10 s; segments join exactly,
# so that every output equals the single-process render file for file.
submit() {
  local dir=$1
  shift
  (cd "$dir" && bash "$root/scripts/slurm/submit.sh" --split-frames 24 --sbatch --cpus-per-task=1 "$@" jobs.json \
    -- --lease 10 --exact-join)
}
id_of() { awk -v k="$1" '$1 == k {print $2}' <<<"$2"; }
logs_of() { cat "$1"/raycurtain-logs/*.out; }

# 1. Spread over three nodes.
write_manifest "$WORK/farm"
ids=$(submit "$WORK/farm" --tasks 6)
array=$(id_of array "$ids") join=$(id_of join "$ids")
wait_until 150 gone "$join" || fail "the join did not finish"
for t in 0 1 2 3 4 5; do [ "$(state "${array}_$t")" = COMPLETED ] || fail "task $t: $(state "${array}_$t")"; done
[ "$(state "$join")" = COMPLETED ] || fail "the join: $(state "$join")"
# The completion records (the cluster's accounting: sacct needs a database
# daemon) of the tasks, the first jobs of this cluster.
nodes=$(grep 'Name=raycurtain ' "$WORK/cluster/log/jobcomp.txt" | grep -o 'NodeList=node[0-9]*' | sort -u | tr '\n' ' ')
[ "$nodes" = "NodeList=node1 NodeList=node2 NodeList=node3 " ] || fail "the array did not run on all three nodes: $nodes"
[ "$(logs_of "$WORK/farm" | grep -o '^==== [^ ]* node[0-9]' | awk '{print $3}' | sort -u | wc -l)" -eq 3 ] ||
  fail "the logs do not name three nodes"
compare_with_reference "$WORK/farm" "$WORK/ref"
status=$(cd "$WORK/farm" && bash "$root/scripts/slurm/submit.sh" --status jobs.json) || fail "status: $status"
[[ $status == *"waiting for: nothing, every entry is done"* ]] || fail "the status: $status"
echo "slurm nodes: the array ran on $nodes- identical to one process ($((SECONDS - start)) s)"

# 2. A node dies while it renders.
write_manifest "$WORK/dies"
ids=$(submit "$WORK/dies" --tasks 6)
array=$(id_of array "$ids") join=$(id_of join "$ids")
node2_claims() { grep -l '"node":"node2"' $(find "$WORK/dies/out" -name '.*.raycurtain-claim' 2>/dev/null) /dev/null 2>/dev/null; }
wait_until 90 bash -c "$(declare -f node2_claims); WORK='$WORK'; [ -n \"\$(node2_claims)\" ]" ||
  fail "node2 never claimed an item"
node_kill 2
echo "slurm nodes: node2 killed while it held $(node2_claims | wc -l) claim(s)"
wait_until 200 gone "$join" || fail "the join did not finish after the node died"
[ "$(state "$join")" = COMPLETED ] || fail "the join: $(state "$join")"
logs_of "$WORK/dies" | grep -q '^==== .* node[13]: .* task attempt 2,' ||
  fail "no task ran again on another node: $(logs_of "$WORK/dies" | grep '^====')"
compare_with_reference "$WORK/dies" "$WORK/ref"
echo "slurm nodes: the work of the dead node finished by the others: identical ($((SECONDS - start)) s)"

# The node is gone for good; two are enough for the rest.
# 3. Two submissions of one manifest into one folder at once.
write_manifest "$WORK/twice"
items=$("$RAYCURTAIN" batch "$WORK/twice/jobs.json" --list-pending --split-frames 24 | tr ',' '\n' | grep -c .)
first=$(submit "$WORK/twice" --tasks 2)
second=$(submit "$WORK/twice" --tasks 2)
for join in "$(id_of join "$first")" "$(id_of join "$second")"; do
  wait_until 200 gone "$join" || fail "join $join did not finish"
  [ "$(state "$join")" = COMPLETED ] || fail "join $join: $(state "$join")"
done
renders=$(logs_of "$WORK/twice" | grep -c ': rendered [0-9]* frames of ')
[ "$renders" -eq "$items" ] || fail "$items items rendered $renders times by two submissions"
logs_of "$WORK/twice" | grep -q 'claimed by .*; \(left to it\|waiting for it\)\|finished before' ||
  fail "no submission said what it left to the other"
compare_with_reference "$WORK/twice" "$WORK/ref"
echo "slurm nodes: two submissions, $items items rendered once each, both joins complete ($((SECONDS - start)) s)"

# 4. A failing entry: retried, named by the join with the command that
# resumes; fixed, resumed with that one command.
write_manifest "$WORK/fails"
printf 'not a picture' >"$WORK/in/flaky.png"
sed -i '$ s|^]$|, {"a": "../in/flaky.png", "b": "../in/b.png", "output": "out/flaky.mkv", "frames": 5}\n]|' \
  "$WORK/fails/jobs.json"
ids=$(submit "$WORK/fails" --tasks 2 --retries 1)
join=$(id_of join "$ids")
wait_until 200 gone "$join" || fail "the join did not finish"
[ "$(state "$join")" = FAILED ] || fail "the join with a failed item: $(state "$join")"
logs_of "$WORK/fails" | grep -q '^raycurtain: error: .* attempt 1: jobs.json entry 16: .*(retrying, 1 more)$' || fail "no retry in the logs"
logs_of "$WORK/fails" | grep -q '^raycurtain: error: .* attempt 2: jobs.json entry 16: .*(gave up after 2 attempts)$' || fail "no give-up line"
joinlog=$WORK/fails/raycurtain-logs/raycurtain-join-$join.out
grep -q '^raycurtain: error: .* node[13]: jobs.json entry 16: failed 2 times, last on node[13] ' "$joinlog" || fail "the join did not name it"
resume=$(grep -o 'resume with: .*' "$joinlog" | head -1 | cut -d' ' -f3-)
[[ $resume == "bash "*"/scripts/slurm/submit.sh --resume $WORK/fails/jobs.json" ]] || fail "the resume command: $resume"
cp "$WORK/in/a.png" "$WORK/in/flaky.png"
ids=$(cd /tmp && eval "$resume") || fail "the resume failed: $ids"
join=$(id_of join "$ids")
wait_until 120 gone "$join" || fail "the resumed join did not finish"
[ "$(state "$join")" = COMPLETED ] || fail "the resumed join: $(state "$join")"
status=$(cd "$WORK/fails" && bash "$root/scripts/slurm/submit.sh" --status jobs.json) || fail "status: $status"
[[ $status == *"entry 16  done     5/5 frames"* ]] || fail "the status after the resume: $status"
compare_with_reference "$WORK/fails" "$WORK/ref"
[ "$(frame_hashes "$WORK/fails/out/flaky.mkv" | wc -l)" -eq 5 ] || fail "the resumed entry is not whole"
echo "slurm nodes: failed item retried, named, resumed with one command ($((SECONDS - start)) s)"
