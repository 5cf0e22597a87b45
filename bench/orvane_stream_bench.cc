// Pushing deltas through a whole agent run: a scripted provider streams N
// text pieces, the run relays them through its event stream, and the
// consumer reads them all. Measures the run's overhead beyond the provider.
#include <thread>

#include <benchmark/benchmark.h>

#include "orvane/agent/agent.h"
#include "orvane/agent/testing/fake_provider.h"

namespace {

using namespace orvane::agent;

void BM_RunStreamDeltas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<types::Delta> deltas;
  deltas.reserve(n + 2);
  deltas.emplace_back(types::TextStartDelta{});
  for (int i = 0; i < n; ++i) deltas.emplace_back(types::TextContentDelta{"tok "});
  deltas.emplace_back(types::TextEndDelta{});
  for (auto _ : state) {
    auto provider = std::make_shared<testing::ScriptedProvider>();
    provider->Push(deltas);
    AgentConfig cfg;
    cfg.Provider = provider;
    auto agent = NewAgent(cfg);
    auto stream = agent->Invoke(orvane::base::Context::Background(), {types::NewUserMessage("go")});
    std::size_t read = 0;
    while (auto d = stream->Deltas().Receive()) ++read;
    benchmark::DoNotOptimize(read);
    if (read != static_cast<std::size_t>(n) + 4) state.SkipWithError("lost deltas");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RunStreamDeltas)->Arg(100000)->Unit(benchmark::kMillisecond);

// The bare queue, for comparison: one producer, one consumer, capacity 128.
void BM_ChannelHandoff(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    types::DeltaStream ch(kRunStreamCapacity);
    std::jthread producer([&] {
      for (int i = 0; i < n; ++i) ch.Send(types::TextContentDelta{"tok "});
      ch.Close();
    });
    std::size_t read = 0;
    while (auto d = ch.Receive()) ++read;
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelHandoff)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
