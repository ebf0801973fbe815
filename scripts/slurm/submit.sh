#!/usr/bin/env bash
# Submits a manifest to Slurm: checks it, then an array of render tasks and
# the join, which runs after every task whatever its state (afterany),
# renders what no task finished and names what failed with the one command
# that resumes.
#
#   submit.sh [options] JOBS [-- options for raycurtain batch]
#     --tasks N          array tasks (default 4)
#     --split-frames K   split entries longer than K frames (default: none)
#     --retries N        attempts after a failed one, in the task (default 2)
#     --logs DIR         folder of the logs (default: raycurtain-logs beside
#                        the manifest); one file per task and per join
#     --strict           submit nothing when an entry is invalid (default:
#                        report every problem, submit the valid entries)
#     --resume           submit only what is not done, with the options of
#                        the last submission of JOBS (--tasks may change)
#     --status           print what is done, running, failed and pending
#     --join-after ID    submit only a join, after array job ID
#     --sbatch ARG       an extra sbatch argument for every job (repeatable),
#                        e.g. --sbatch --partition=render --sbatch --cpus-per-task=8
#
# Prints the job ids: "array <id>" and "join <id>". RAYCURTAIN names the
# tool (default: raycurtain on PATH); it is passed on to the jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() { sed -n '6,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
error() { echo "submit.sh: error: $*" >&2; exit "${2:-1}"; }

tasks="" split="" retries="" logs="" join_after="" jobs="" strict="" mode=submit id=""
sbatch_args=() batch_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --tasks) [ $# -ge 2 ] || usage; tasks=$2; shift 2 ;;
    --split-frames) [ $# -ge 2 ] || usage; split=$2; shift 2 ;;
    --retries) [ $# -ge 2 ] || usage; retries=$2; shift 2 ;;
    --logs) [ $# -ge 2 ] || usage; logs=$2; shift 2 ;;
    --join-after) [ $# -ge 2 ] || usage; join_after=$2; shift 2 ;;
    --sbatch) [ $# -ge 2 ] || usage; sbatch_args+=("$2"); shift 2 ;;
    --strict) strict=1; shift ;;
    --resume) mode=resume; shift ;;
    --status) mode=status; shift ;;
    -h|--help) usage ;;
    --) shift; batch_args=("$@"); break ;;
    -*) error "unknown option $1" 2 ;;
    *) [ -z "$jobs" ] || error "one manifest only ($jobs, $1)" 2; jobs=$1; shift ;;
  esac
done
[ -n "$jobs" ] || usage
[ -f "$jobs" ] || error "$jobs: no such file"
tool=${RAYCURTAIN:-raycurtain}
command -v "$tool" >/dev/null || error "$tool: not found (set RAYCURTAIN to the tool's path)"
# The jobs run elsewhere and later: give them absolute paths.
jobs=$(realpath -- "$jobs")
export RAYCURTAIN=$(realpath -- "$(command -v "$tool")")

# What the last submission of this manifest was given, for --resume and
# --status: beside the manifest, one argument a line.
saved="$(dirname "$jobs")/.$(basename "$jobs").raycurtain-submit"
if [ "$mode" != submit ]; then
  [ -f "$saved" ] || error "$jobs: no earlier submission to $mode (no $saved)"
  given_tasks=$tasks
  declare -a sbatch_saved=() batch_saved=()
  section=""
  while IFS= read -r line; do
    case $section:$line in
      :tasks=*) tasks=${line#tasks=} ;;
      :split=*) split=${line#split=} ;;
      :retries=*) retries=${line#retries=} ;;
      :logs=*) logs=${line#logs=} ;;
      :strict=*) strict=${line#strict=} ;;
      :id=*) id=${line#id=} ;;
      :--sbatch) section=sbatch ;;
      :--batch) section=batch ;;
      sbatch:--batch) section=batch ;;
      sbatch:*) sbatch_saved+=("$line") ;;
      batch:*) batch_saved+=("$line") ;;
    esac
  done <"$saved"
  [ ${#sbatch_args[@]} -gt 0 ] || sbatch_args=("${sbatch_saved[@]}")
  [ ${#batch_args[@]} -gt 0 ] || batch_args=("${batch_saved[@]}")
  [ -z "$given_tasks" ] || tasks=$given_tasks
fi
tasks=${tasks:-4}
[[ $tasks =~ ^[1-9][0-9]*$ ]] || error "--tasks: '$tasks' is not a count of 1 or more" 2
[ -z "$split" ] || [[ $split =~ ^[1-9][0-9]*$ ]] || error "--split-frames: '$split' is not a count of 1 or more" 2
[ -z "$retries" ] || [[ $retries =~ ^[0-9]+$ ]] || error "--retries: '$retries' is not a count" 2
[ -z "$join_after" ] || [[ $join_after =~ ^[0-9]+$ ]] || error "--join-after: '$join_after' is not a job id" 2
plan_args=()
[ -z "$split" ] || plan_args+=(--split-frames "$split")
if [ "$mode" = status ]; then
  exec "$RAYCURTAIN" batch "$jobs" --status "${plan_args[@]}" "${batch_args[@]}"
fi
command -v sbatch >/dev/null || error "sbatch is not on PATH"
logs=$(realpath -m -- "${logs:-$(dirname "$jobs")/raycurtain-logs}")
mkdir -p -- "$logs" || error "$logs: cannot create the folder of the logs"

# A resume goes on with the submission it resumes: its markers are
# rewritten (inputs may have been fixed) and the last join removes them.
[ "$mode" = resume ] && [ -n "$id" ] || id="$(date -u +%Y%m%dT%H%M%S)-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
{
  echo "tasks=$tasks"; echo "split=$split"; echo "retries=$retries"; echo "logs=$logs"; echo "strict=$strict"
  echo "id=$id"
  echo "--sbatch"; [ ${#sbatch_args[@]} -eq 0 ] || printf '%s\n' "${sbatch_args[@]}"
  echo "--batch"; [ ${#batch_args[@]} -eq 0 ] || printf '%s\n' "${batch_args[@]}"
} >"$saved.new"
mv -f -- "$saved.new" "$saved"

# Every entry checked (and every input opened) before the farm spends time,
# and the markers written that each task compares with what it sees.
marker="$(dirname "$jobs")/.$(basename "$jobs").raycurtain-submission-$id.json"
if ! "$RAYCURTAIN" batch "$jobs" --check --mark-submission "$id" "${plan_args[@]}" "${batch_args[@]}" -q; then
  [ -z "$strict" ] || error "the manifest did not pass the check (--strict); nothing submitted"
  [ -f "$marker" ] || error "no entry of the manifest can be rendered; nothing submitted"
  echo "submit.sh: warning: the entries above failed the check; submitting all the same (they fail again unless fixed in time)" >&2
fi

task_args=(--submission "$id" "${plan_args[@]}")
[ -z "$retries" ] || task_args+=(--retries "$retries")
join_args=("${task_args[@]}")
if [ "$mode" = resume ]; then
  pending=$("$RAYCURTAIN" batch "$jobs" --list-pending "${plan_args[@]}" "${batch_args[@]}" 2>/dev/null) ||
    error "cannot list what is not done"
  count=$(tr ',' '\n' <<<"$pending" | grep -c . || true)
  if [ "$count" -eq 0 ]; then
    echo "submit.sh: every item is rendered; submitting the join only" >&2
    join_after=none
  else
    [ "$tasks" -le "$count" ] || tasks=$count
    task_args+=(--items "$pending")
    echo "submit.sh: resuming $count items on $tasks tasks" >&2
  fi
fi
# The join prints this when something failed.
export RAYCURTAIN_RESUME="bash $(printf '%q' "$here/submit.sh") --resume $(printf '%q' "$jobs")"

array=$join_after
if [ -z "$array" ]; then
  array=$(sbatch --parsable --export=ALL --array="0-$((tasks - 1))" --output="$logs/%x-%A_%a.out" \
    "${sbatch_args[@]}" "$here/task.sbatch" "$jobs" "${task_args[@]}" "${batch_args[@]}")
  array=${array%%;*}
  echo "array $array"
fi
dependency=()
[ "$array" = none ] || dependency=(--dependency="afterany:$array")
join=$(sbatch --parsable --export=ALL "${dependency[@]}" --output="$logs/%x-%j.out" "${sbatch_args[@]}" \
  "$here/join.sbatch" "$jobs" "${join_args[@]}" "${batch_args[@]}")
echo "join ${join%%;*}"
