// Loading a resume: JSON parse, typed decode, section order scan.
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "src/base/json_codec.h"
#include "src/resume/loader.h"

namespace {

std::string exampleResume() {
  std::ifstream in(QUILLET_EXAMPLE_RESUME);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_LoadResumeFromBytes(benchmark::State& state) {
  std::string data = exampleResume();
  for (auto _ : state) {
    auto r = quillet::resume::LoadResumeFromBytes(data, "json");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LoadResumeFromBytes);

void BM_MarshalResume(benchmark::State& state) {
  std::string data = exampleResume();
  auto r = quillet::resume::LoadResumeFromBytes(data, "json");
  for (auto _ : state) {
    auto out = quillet::base::MarshalJSON((*r)->ToResume(), "  ");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MarshalResume);

}  // namespace

BENCHMARK_MAIN();
