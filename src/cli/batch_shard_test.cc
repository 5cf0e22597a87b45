#include "src/cli/batch_shard.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillet::cli {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookupIn(const Env& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// What a task of `sbatch --array=<first>-<last>:<step>` finds in its
// environment, as Slurm 22.05 sets it.
Env slurmTask(size_t id, size_t first, size_t last, size_t step = 1) {
  return {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
          {"SLURM_ARRAY_TASK_MIN", std::to_string(first)},
          {"SLURM_ARRAY_TASK_MAX", std::to_string(last)},
          {"SLURM_ARRAY_TASK_STEP", std::to_string(step)},
          {"SLURM_ARRAY_TASK_COUNT", std::to_string((last - first) / step + 1)}};
}

// Every form that names a slice, and where its numbers come from.
TEST(BatchShardTest, FormsThatNameASlice) {
  struct Case {
    std::string flag;
    Env env;
    size_t index, count;
    std::string source;
  };
  Env list = slurmTask(2, 2, 2);  // `sbatch --array=2`: one task, numbered 2
  const std::vector<Case> cases = {
      {"1/4", {}, 0, 4, ""},
      {"4/4", {}, 3, 4, ""},
      {"1/1", {}, 0, 1, ""},
      {"007/10", {}, 6, 10, ""},
      // The variables play no part in K/N, even when a scheduler set them.
      {"2/3", slurmTask(0, 0, 3), 1, 3, ""},
      // Slurm: the position of the task's number in its array.
      {"auto", slurmTask(0, 0, 3), 0, 4, "Slurm array task 0"},
      {"auto", slurmTask(3, 0, 3), 3, 4, "Slurm array task 3"},
      {"auto", slurmTask(1, 1, 4), 0, 4, "Slurm array task 1"},
      {"auto", slurmTask(4, 1, 4), 3, 4, "Slurm array task 4"},
      {"auto", slurmTask(20, 0, 30, 10), 2, 4, "Slurm array task 20"},
      {"auto", list, 0, 1, "Slurm array task 2"},
      // Without the step and count of older releases: step 1 over min…max.
      {"auto", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "6"}},
       0, 2, "Slurm array task 5"},
      // auto/N: the task's own number, from 0; one task submitted again
      // alone still makes its own slice.
      {"auto/4", list, 2, 4, "Slurm array task 2"},
      {"auto/4", slurmTask(3, 0, 3), 3, 4, "Slurm array task 3"},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, 0, 4, "Kubernetes completion index 0"},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, 3, 4, "Kubernetes completion index 3"},
      // An empty variable counts as unset.
      {"auto/2", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", ""}}, 1, 2, "Kubernetes completion index 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second));
    auto shard = ParseShard(c.flag, lookupIn(c.env));
    ASSERT_TRUE(shard.has_value()) << shard.error().message();
    EXPECT_EQ(shard->index, c.index);
    EXPECT_EQ(shard->count, c.count);
    EXPECT_EQ(shard->source, c.source);
  }
}

// Everything else is refused with what would work.
TEST(BatchShardTest, RefusedFormsSayWhatWouldWork) {
  const std::string forms = "want K/N (slice K of N, counted from 1), auto, or auto/N";
  const std::string none =
      "--shard auto: no scheduler variable is set (SLURM_ARRAY_TASK_ID in a Slurm job array, JOB_COMPLETION_INDEX in "
      "a Kubernetes Indexed Job); give the slice as K/N";
  struct Case {
    std::string flag;
    Env env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"2", {}, "invalid --shard \"2\": " + forms},
      {"/4", {}, "invalid --shard \"/4\": " + forms},
      {"1/", {}, "invalid --shard \"1/\": " + forms},
      {"1/4/2", {}, "invalid --shard \"1/4/2\": " + forms},
      {"-1/4", {}, "invalid --shard \"-1/4\": " + forms},
      {"+1/4", {}, "invalid --shard \"+1/4\": " + forms},
      {" 1/4", {}, "invalid --shard \" 1/4\": " + forms},
      {"1/4 ", {}, "invalid --shard \"1/4 \": " + forms},
      {"one/four", {}, "invalid --shard \"one/four\": " + forms},
      {"AUTO", slurmTask(0, 0, 3), "invalid --shard \"AUTO\": " + forms},
      {"99999999999999999999/4", {}, "invalid --shard \"99999999999999999999/4\": " + forms},
      {"0/4", {}, "invalid --shard \"0/4\": slices are counted from 1, the first of 4 is 1/4"},
      {"5/4", {}, "invalid --shard \"5/4\": there are 4 slices, the last is 4/4"},
      {"1/0", {}, "invalid --shard \"1/0\": the number of slices must be at least 1"},
      {"auto/0", {{"JOB_COMPLETION_INDEX", "0"}}, "invalid --shard \"auto/0\": the number of slices must be at least 1"},
      {"auto", {}, none},
      {"auto", {{"SLURM_ARRAY_TASK_ID", ""}, {"JOB_COMPLETION_INDEX", ""}}, none},
      {"auto/3", {}, "--shard auto/3: no scheduler variable is set (SLURM_ARRAY_TASK_ID in a Slurm job array, "
                     "JOB_COMPLETION_INDEX in a Kubernetes Indexed Job); give the slice as K/N"},
      {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "1"}},
       "--shard auto: both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX are set; give the slice as K/N"},
      {"auto", {{"JOB_COMPLETION_INDEX", "1"}},
       "--shard auto: a Kubernetes Indexed Job gives JOB_COMPLETION_INDEX but not its number of completions; give "
       "it as --shard auto/N"},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "4"}},
       "--shard auto/4: Kubernetes completion index 4 is not below 4: N must be the Job's completions"},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "x"}}, "--shard auto/4: JOB_COMPLETION_INDEX \"x\" is not a whole number"},
      {"auto/4", slurmTask(4, 1, 4),
       "--shard auto/4: Slurm array task 4 is not below 4: with auto/N the array is numbered from 0 (--array=0-3)"},
      {"auto", {{"SLURM_ARRAY_TASK_ID", "-1"}}, "--shard auto: SLURM_ARRAY_TASK_ID \"-1\" is not a whole number"},
      {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}}, "--shard auto: SLURM_ARRAY_TASK_MIN is not set"},
      // `sbatch --array=1,3,7`: three tasks, but no step leads from one to
      // the next.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_STEP", "1"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       "--shard auto: the Slurm array is not an evenly spaced range (3 tasks from 1 to 7, step 1); number its tasks 0 "
       "to N-1 and give N with --shard auto/N"},
      {"auto", slurmTask(9, 0, 3), "--shard auto: Slurm array task 9 does not lie in its array's range 0-3:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    auto shard = ParseShard(c.flag, lookupIn(c.env));
    ASSERT_FALSE(shard.has_value()) << shard->index << "/" << shard->count;
    EXPECT_EQ(shard.error().message(), c.error);
  }
}

// Over many input and slice counts: slices in order cover 0…n with no gap
// and no overlap, and their sizes differ by at most one. The same numbers
// give the same slice every time (nothing but the arguments goes in).
TEST(BatchShardTest, SlicesAreDisjointAndComplete) {
  for (size_t n : {0, 1, 2, 3, 7, 10, 40, 41, 100, 1001}) {
    for (size_t count : {1, 2, 3, 4, 5, 7, 16, 40, 1500}) {
      SCOPED_TRACE(std::to_string(n) + " inputs in " + std::to_string(count) + " slices");
      size_t next = 0, smallest = SIZE_MAX, largest = 0;
      for (size_t k = 0; k < count; ++k) {
        const ShardRange r = RangeOfShard({k, count, ""}, n);
        ASSERT_EQ(r.first, next) << "slice " << k + 1;
        ASSERT_LE(r.first, r.last);
        const ShardRange again = RangeOfShard({k, count, "elsewhere"}, n);
        EXPECT_EQ(again.first, r.first);
        EXPECT_EQ(again.last, r.last);
        smallest = std::min(smallest, r.last - r.first);
        largest = std::max(largest, r.last - r.first);
        next = r.last;
      }
      EXPECT_EQ(next, n);
      EXPECT_LE(largest - smallest, 1u);
    }
  }
  // The first 10 of 40 in four slices, as the README's example says.
  const ShardRange first = RangeOfShard({0, 4, ""}, 40);
  EXPECT_EQ(first.first, 0u);
  EXPECT_EQ(first.last, 10u);
  // Numbers whose product does not fit in 64 bits still give the right bounds.
  const size_t huge = SIZE_MAX / 2;
  const ShardRange last = RangeOfShard({huge - 1, huge, ""}, SIZE_MAX);
  EXPECT_EQ(last.last, SIZE_MAX);
  EXPECT_EQ(last.first, SIZE_MAX - 3);
}

}  // namespace
}  // namespace quillet::cli
