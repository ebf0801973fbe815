#!/usr/bin/env bash
# The step after the array: joins the segments of split transitions into
# their outputs and checks that every entry is finished.
#SBATCH --job-name=raycurtain-join
#SBATCH --requeue
#SBATCH --open-mode=append
exec "${RAYCURTAIN:-raycurtain}" batch --join "$@"
