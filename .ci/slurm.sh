#!/usr/bin/env bash
# The batch command on a real scheduler: starts a one-node Slurm cluster in a
# temporary folder (munge, slurmctld, slurmd on loopback, as root), submits a
# manifest as a 4-task array with a dependent join, compares every frame with
# a single-process render, then kills and requeues a task. The cluster is
# stopped whatever happens; the test keeps to a budget of 4 minutes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh tests/batch/slurm-packages.txt
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm: skipped, the one-node cluster needs root (slurmd runs the jobs)"
  exit 0
fi

# The build of scripts/test.sh; made here when this script runs alone.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target raycurtain zt_raycurtain
work=$(mktemp -d /tmp/raycurtain-slurm-XXXXXX)
bash tests/batch/slurm_test.sh build/ci/tools/raycurtain/raycurtain "$work" 240

echo "slurm: $((SECONDS - start)) s"
