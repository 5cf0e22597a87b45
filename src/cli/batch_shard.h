// batch --shard: the one slice of a batch's inputs that this process makes,
// so that the same command run on N machines (the tasks of a Slurm job array,
// the pods of a Kubernetes Indexed Job) makes every input exactly once.
//
// A slice is named K/N, counted from 1 as a person counts ("2/4" is the
// second of four), and is a run of consecutive inputs: slice K of N over n
// inputs is inputs [floor((K-1)·n/N), floor(K·n/N)) in input order. Every
// process that lists the same inputs computes the same slices, the slices
// are disjoint and together hold every input, their sizes differ by at most
// one, and the lines of slices 1…N printed one after another are the lines
// one unsliced batch prints.
//
// The forms of --shard:
//
//   K/N      the K-th of N slices, 1 <= K <= N
//   auto     K and N from the scheduler: a Slurm job array's
//            SLURM_ARRAY_TASK_ID among its SLURM_ARRAY_TASK_COUNT tasks (an
//            evenly spaced --array such as 0-3, 1-4 or 0-30:10, whatever its
//            first number and step; the position of the task's number in the
//            range picks the slice)
//   auto/N   N given; K from the task's own number, counted from 0:
//            Kubernetes' JOB_COMPLETION_INDEX (0 … completions-1), or Slurm's
//            SLURM_ARRAY_TASK_ID for an array numbered 0 … N-1 (so that one
//            task of an array can be submitted again alone, --array=2, and
//            still make its own slice)
//
// Errors name the flag and say what would work, for example
//   invalid --shard "0/4": slices are counted from 1, the first of 4 is 1/4
//   --shard auto: no scheduler variable is set (SLURM_ARRAY_TASK_ID in a
//   Slurm job array, JOB_COMPLETION_INDEX in a Kubernetes Indexed Job); give
//   the slice as K/N
#ifndef QUILLET_SRC_CLI_BATCH_SHARD_H_
#define QUILLET_SRC_CLI_BATCH_SHARD_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::cli {

struct BatchShard {
  size_t index = 0;  // counted from 0: slice index+1 of count
  size_t count = 1;
  // Where the numbers came from, for the line the batch prints: "" for K/N,
  // else e.g. "Slurm array task 5" or "Kubernetes completion index 2".
  std::string source;
};

// Looks up an environment variable: its value, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The environment of the process, through base::FileSystem.
EnvLookup ProcessEnv();

// Reads the value of --shard. The scheduler's variables are read only for
// auto and auto/N.
base::Result<BatchShard> ParseShard(std::string_view value, const EnvLookup& env);

// The inputs of `shard` among `inputs`, as [first, last).
struct ShardRange {
  size_t first = 0;
  size_t last = 0;
};
ShardRange RangeOfShard(const BatchShard& shard, size_t inputs);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_BATCH_SHARD_H_
