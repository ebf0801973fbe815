#!/usr/bin/env bash
# Submits a manifest to Slurm: checks it, then an array of render tasks and
# the join as a job that starts once every task succeeded.
#
#   submit.sh [options] JOBS [-- options for raycurtain batch]
#     --tasks N          array tasks (default 4)
#     --split-frames K   split entries longer than K frames (default: none)
#     --join-after ID    submit only the join, after each of the --tasks tasks
#                        of array job ID (after a task failed, was fixed and
#                        requeued: Slurm then holds the whole array as failed)
#     --sbatch ARG       an extra sbatch argument for both jobs (repeatable),
#                        e.g. --sbatch --partition=render --sbatch --cpus-per-task=8
#
# Prints the job ids: "array <id>" and "join <id>". RAYCURTAIN names the
# tool (default: raycurtain on PATH); it is passed on to the jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() { sed -n '4,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
error() { echo "submit.sh: error: $*" >&2; exit "${2:-1}"; }

tasks=4 split="" join_after="" jobs=""
sbatch_args=() batch_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --tasks) [ $# -ge 2 ] || usage; tasks=$2; shift 2 ;;
    --split-frames) [ $# -ge 2 ] || usage; split=$2; shift 2 ;;
    --join-after) [ $# -ge 2 ] || usage; join_after=$2; shift 2 ;;
    --sbatch) [ $# -ge 2 ] || usage; sbatch_args+=("$2"); shift 2 ;;
    -h|--help) usage ;;
    --) shift; batch_args=("$@"); break ;;
    -*) error "unknown option $1" 2 ;;
    *) [ -z "$jobs" ] || error "one manifest only ($jobs, $1)" 2; jobs=$1; shift ;;
  esac
done
[ -n "$jobs" ] || usage
[[ $tasks =~ ^[1-9][0-9]*$ ]] || error "--tasks: '$tasks' is not a count of 1 or more" 2
[ -z "$split" ] || [[ $split =~ ^[1-9][0-9]*$ ]] || error "--split-frames: '$split' is not a count of 1 or more" 2
[ -z "$join_after" ] || [[ $join_after =~ ^[0-9]+$ ]] || error "--join-after: '$join_after' is not a job id" 2
command -v sbatch >/dev/null || error "sbatch is not on PATH"
tool=${RAYCURTAIN:-raycurtain}
command -v "$tool" >/dev/null || error "$tool: not found (set RAYCURTAIN to the tool's path)"
# The jobs run elsewhere and later: give them the manifest's absolute path.
jobs=$(realpath -- "$jobs")
export RAYCURTAIN=$(command -v "$tool")

# Every entry checked (and every input opened) before the farm spends time.
"$RAYCURTAIN" batch "$jobs" --check "${batch_args[@]}" -q || error "the manifest did not pass the check; nothing submitted"

array=$join_after
if [ -z "$array" ]; then
  task_args=("$jobs" "${batch_args[@]}")
  [ -z "$split" ] || task_args+=(--split-frames "$split")
  array=$(sbatch --parsable --export=ALL --array="0-$((tasks - 1))" "${sbatch_args[@]}" \
    "$here/task.sbatch" "${task_args[@]}")
  array=${array%%;*}
  echo "array $array"
fi
after="afterok:$array"
if [ -n "$join_after" ]; then
  after="afterok"
  for ((t = 0; t < tasks; t++)); do after+=":${array}_$t"; done
fi
join=$(sbatch --parsable --export=ALL --dependency="$after" --kill-on-invalid-dep=yes "${sbatch_args[@]}" \
  "$here/join.sbatch" "$jobs" "${batch_args[@]}")
echo "join ${join%%;*}"
