#include "src/cli/batch_shard.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "src/base/file_system.h"
#include "src/base/gofmt.h"

namespace quillet::cli {

namespace {

constexpr std::string_view kForms = "K/N (slice K of N, counted from 1), auto, or auto/N";

// A whole number written in decimal digits only: no sign, no blanks.
std::optional<size_t> wholeNumber(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  size_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

// A variable that is set to something (an empty value counts as unset, as
// `env NAME= quillet …` means to clear it).
std::optional<std::string> variable(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

base::Result<size_t> numberVariable(const EnvLookup& env, std::string_view flag, const char* name) {
  auto v = variable(env, name);
  if (!v) return base::Fail(base::Errorf("--shard {}: {} is not set", flag, name));
  auto n = wholeNumber(*v);
  if (!n) return base::Fail(base::Errorf("--shard {}: {} {} is not a whole number", flag, name, base::GoQuote(*v)));
  return *n;
}

// Slurm sets, in every task of `sbatch --array=A-B:S`, the task's own number
// and the range's first and last numbers, step and count. The slice is the
// position of the task's number in that range.
base::Result<BatchShard> slurmShard(const EnvLookup& env, std::string_view flag, std::optional<size_t> count) {
  auto id = numberVariable(env, flag, "SLURM_ARRAY_TASK_ID");
  if (!id) return base::Fail(id.error());
  BatchShard shard;
  shard.source = fmt::format("Slurm array task {}", *id);
  if (count) {
    if (*id >= *count) {
      return base::Fail(base::Errorf(
          "--shard {}: Slurm array task {} is not below {}: with auto/N the array is numbered from 0 (--array=0-{})",
          flag, *id, *count, *count - 1));
    }
    shard.index = *id;
    shard.count = *count;
    return shard;
  }
  auto first = numberVariable(env, flag, "SLURM_ARRAY_TASK_MIN");
  if (!first) return base::Fail(first.error());
  auto last = numberVariable(env, flag, "SLURM_ARRAY_TASK_MAX");
  if (!last) return base::Fail(last.error());
  size_t step = 1;
  if (variable(env, "SLURM_ARRAY_TASK_STEP")) {
    auto s = numberVariable(env, flag, "SLURM_ARRAY_TASK_STEP");
    if (!s) return base::Fail(s.error());
    step = *s;
  }
  if (step == 0 || *last < *first || *id < *first || *id > *last) {
    return base::Fail(base::Errorf("--shard {}: Slurm array task {} does not lie in its array's range {}-{}:{}", flag,
                                   *id, *first, *last, step));
  }
  const size_t tasks = (*last - *first) / step + 1;
  size_t told = tasks;
  if (variable(env, "SLURM_ARRAY_TASK_COUNT")) {
    auto c = numberVariable(env, flag, "SLURM_ARRAY_TASK_COUNT");
    if (!c) return base::Fail(c.error());
    told = *c;
  }
  // A list (--array=1,3,7) has a first and last number and a count, but no
  // step that leads from one task to the next: which slice a task is cannot
  // be told from its number.
  if ((*last - *first) % step != 0 || (*id - *first) % step != 0 || told != tasks) {
    return base::Fail(base::Errorf(
        "--shard {}: the Slurm array is not an evenly spaced range ({} tasks from {} to {}, step {}); number its "
        "tasks 0 to N-1 and give N with --shard auto/N",
        flag, told, *first, *last, step));
  }
  shard.index = (*id - *first) / step;
  shard.count = tasks;
  return shard;
}

base::Result<BatchShard> kubernetesShard(const EnvLookup& env, std::string_view flag, std::optional<size_t> count) {
  auto index = numberVariable(env, flag, "JOB_COMPLETION_INDEX");
  if (!index) return base::Fail(index.error());
  if (!count) {
    return base::Fail(base::Errorf(
        "--shard {}: a Kubernetes Indexed Job gives JOB_COMPLETION_INDEX but not its number of completions; give it "
        "as --shard auto/N",
        flag));
  }
  if (*index >= *count) {
    return base::Fail(base::Errorf(
        "--shard {}: Kubernetes completion index {} is not below {}: N must be the Job's completions", flag, *index,
        *count));
  }
  return BatchShard{*index, *count, fmt::format("Kubernetes completion index {}", *index)};
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = base::FileSystem::Current().Getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

base::Result<BatchShard> ParseShard(std::string_view value, const EnvLookup& env) {
  const std::string quoted = base::GoQuote(value);
  const size_t slash = value.find('/');
  const std::string_view left = value.substr(0, slash);
  std::optional<size_t> count;
  if (slash != std::string_view::npos) {
    count = wholeNumber(value.substr(slash + 1));
    if (!count) return base::Fail(base::Errorf("invalid --shard {}: want {}", quoted, kForms));
    if (*count == 0) return base::Fail(base::Errorf("invalid --shard {}: the number of slices must be at least 1", quoted));
  }

  if (left == "auto") {
    const bool slurm = variable(env, "SLURM_ARRAY_TASK_ID").has_value();
    const bool kubernetes = variable(env, "JOB_COMPLETION_INDEX").has_value();
    if (slurm && kubernetes) {
      return base::Fail(base::Errorf(
          "--shard {}: both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX are set; give the slice as K/N", value));
    }
    if (slurm) return slurmShard(env, value, count);
    if (kubernetes) return kubernetesShard(env, value, count);
    return base::Fail(base::Errorf(
        "--shard {}: no scheduler variable is set (SLURM_ARRAY_TASK_ID in a Slurm job array, JOB_COMPLETION_INDEX "
        "in a Kubernetes Indexed Job); give the slice as K/N",
        value));
  }

  auto k = wholeNumber(left);
  if (!k || !count) return base::Fail(base::Errorf("invalid --shard {}: want {}", quoted, kForms));
  if (*k == 0) {
    return base::Fail(
        base::Errorf("invalid --shard {}: slices are counted from 1, the first of {} is 1/{}", quoted, *count, *count));
  }
  if (*k > *count) {
    return base::Fail(base::Errorf("invalid --shard {}: there are {} slices, the last is {}/{}", quoted, *count,
                                   *count, *count));
  }
  return BatchShard{*k - 1, *count, ""};
}

ShardRange RangeOfShard(const BatchShard& shard, size_t inputs) {
  // In 128 bits: index times inputs can exceed 64 for counts no one runs,
  // but nothing here should wrap.
  auto bound = [&](size_t i) {
    return static_cast<size_t>(static_cast<unsigned __int128>(i) * inputs / shard.count);
  };
  return {bound(shard.index), bound(shard.index + 1)};
}

}  // namespace quillet::cli
