#!/usr/bin/env bash
# The batch command on a real scheduler: starts a one-node Slurm cluster in a
# temporary folder (munge, slurmctld, slurmd on loopback, as root), submits a
# manifest as a 4-task array with its join, compares every frame with a
# single-process render, then kills a task and lets the join finish its
# work. Then three nodes, each slurmd in namespaces of its own over a
# bridge: the array spread over them, a node killed mid-run, two submissions
# at once, a failed item resumed with one command. Each cluster is stopped
# (and its namespaces removed) whatever happens; the two keep to budgets of
# 2.5 and 5 minutes (together about 4 on two cores).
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
bash tests/batch/slurm_test.sh build/ci/tools/raycurtain/raycurtain "$work" 150
work=$(mktemp -d /tmp/raycurtain-slurm-nodes-XXXXXX)
bash tests/batch/slurm_nodes_test.sh build/ci/tools/raycurtain/raycurtain "$work" 300

echo "slurm: $((SECONDS - start)) s"
