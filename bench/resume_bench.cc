// Loading a resume: JSON parse, typed decode, section order scan.
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "src/base/json_codec.h"
#include "src/resume/jsonresume.h"
#include "src/resume/loader.h"
#include "src/resume/markdown.h"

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

// Markdown inputs of growing size in shapes that stress each rule: a real
// resume with many positions, one long contact line full of separators,
// links and addresses, a long line of dates, headings without text between
// them, and plain text lines. Bytes per second that stay flat as the size
// grows show the reader is linear.
std::string markdownShape(int shape, size_t size) {
  std::string out = "# Ada Lovelace\n";
  std::string unit;
  switch (shape) {
    case 0:
      unit = "### Senior Engineer at Acme Corp (Jan 2020 – Present)\n**Acme** | Berlin, Germany\n"
             "*C++, Go*\n- Led the build migration.\n";
      out += "## Experience\n";
      break;
    case 1:
      unit = "ada@example.com | [GH](https://github.com/ada) • +44 20 7946 0000 · <br> github.com/ada ";
      break;
    case 2:
      unit = "Jan 2020 - Mar 2021 – 2019年3月 ~ ";
      out += "## Experience\n### ";
      break;
    case 3:
      unit = "## Skills\n### x\n#y\n===\n";
      break;
    default:
      unit = "Analyst, City of Chicago\nJune 2018 - Present\n";
      out += "EXPERIENCE\n";
      break;
  }
  while (out.size() < size) out += unit;
  return out;
}

void BM_ParseMarkdown(benchmark::State& state) {
  std::string data = markdownShape(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    auto r = quillet::resume::parseMarkdown(data);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseMarkdown)->ArgsProduct({{0, 1, 2, 3, 4}, {1 << 16, 1 << 19, 1 << 22}})->Unit(benchmark::kMillisecond);

void BM_JSONResumeRoundTrip(benchmark::State& state) {
  std::string data = exampleResume();
  auto r = quillet::resume::LoadResumeFromBytes(data, "json");
  for (auto _ : state) {
    auto out = quillet::resume::ToJSONResume((*r)->ToResume(), (*r)->GetSectionOrder());
    auto back = quillet::resume::FromJSONResume(out->json);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_JSONResumeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
