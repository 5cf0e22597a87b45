// Flattening a long branch, as the run does before every provider call.
#include <benchmark/benchmark.h>

#include "orvane/agent/tree/tree.h"

namespace {

using namespace orvane::agent;

// Builds an unbranched tree of n messages, a system root and n - 1 user messages, and times two
// ways of flattening its "main" branch. Each tree is built before the timed loop, so only the
// flattening counts.
std::shared_ptr<tree::Tree> chain(int n) {
  auto t = tree::Tree::New(types::NewSystemMessage("root")).value();
  types::NodeID tip = t->Root().ID;
  for (int i = 1; i < n; ++i) {
    // Each message hangs from the one before it, so n = 3 gives root, 1, 2 in one line.
    tip = t->AddChild(tip, types::NewUserMessage("message number " + std::to_string(i))).value().ID;
  }
  return t;
}

void BM_FlattenBranch(benchmark::State& state) {
  auto t = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto msgs = t->FlattenBranch("main");
    benchmark::DoNotOptimize(msgs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlattenBranch)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FlattenBranchAnnotated(benchmark::State& state) {
  auto t = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto msgs = t->FlattenBranchAnnotated("main");
    benchmark::DoNotOptimize(msgs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlattenBranchAnnotated)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
