#!/usr/bin/env bash
# One quillet batch split across the tasks of a Slurm job array: each task
# makes its own slice of the inputs (--shard auto), all of them into one
# output folder that every node sees.
#
#   sbatch examples/cluster/slurm-batch.sh <resume files or folders> -t modern-html -o /shared/out
#
# The arguments are quillet batch's own. Each task writes its JSON lines to
# quillet-batch-<job>_<task>.jsonl and its log to quillet-batch-<job>_<task>.log
# in the folder sbatch was run from (or --chdir); together the .jsonl files
# hold one line per input. The inputs must not change while the array runs:
# every task lists them itself, and the slices are cut from that list.
#
# Change the number of tasks with --array (any evenly spaced range: 0-15,
# 1-16, 0-30:2). To make one slice again, say the third of four, submit that
# task alone with the count given:
#
#   QUILLET_SHARD=auto/4 sbatch --array=2 examples/cluster/slurm-batch.sh …
#
# Environment: QUILLET, the quillet program to run (default: quillet on PATH);
# QUILLET_SHARD, the --shard value (default: auto).
#
#SBATCH --job-name=quillet-batch
#SBATCH --array=0-3
#SBATCH --cpus-per-task=8
#SBATCH --output=quillet-batch-%A_%a.jsonl
#SBATCH --error=quillet-batch-%A_%a.log
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: sbatch slurm-batch.sh <resume files or folders> [quillet batch flags]" >&2
  exit 2
fi

# As many PDFs at once as the task has processors.
jobs=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-}}
jobs_flag=()
if [ -n "$jobs" ]; then
  jobs_flag=(--jobs "$jobs")
fi

exec "${QUILLET:-quillet}" batch --shard "${QUILLET_SHARD:-auto}" "${jobs_flag[@]}" "$@"
