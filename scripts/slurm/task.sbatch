#!/usr/bin/env bash
# One task of the render array: its share of the manifest, chosen from
# SLURM_ARRAY_TASK_ID and the array's size. Requeued after a node failure or
# by hand (scontrol requeue), it skips what is finished and redoes the rest.
#SBATCH --job-name=raycurtain
#SBATCH --requeue
#SBATCH --open-mode=append
# Arguments: the manifest and options for 'raycurtain batch', passed through
# as they are. RAYCURTAIN names the tool (default: raycurtain on PATH).
exec "${RAYCURTAIN:-raycurtain}" batch "$@"
