// `config show` on registries of growing size. Registries written by scripts
// reach hundreds of thousands of entries; every step of showing one (reading,
// decoding, the presence checks, the warnings) must stay linear, which the
// fitted complexity printed at the end shows.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "src/cli/store_commands.h"
#include "src/store/registry.h"
#include "testing/temp_dir.h"

namespace {

using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// Swallows the console lines; only producing them is measured.
class NullOutput : public quillet::cli::Console {
 public:
  void Header(std::string_view) override {}
  void Section(std::string_view) override {}
  void PhaseOk(std::string_view, std::string_view) override {}
  void Info(std::string_view) override {}
  void Warn(std::string_view) override {}
  void Error(std::string_view) override {}
  void Detail(std::string_view) override {}
  void Blank() override {}
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
  bool Interactive() const override { return false; }
};

// A registry of `n` entries over one real template folder, every name
// distinct, plus one duplicate and one default that is not registered, so
// that each warning path runs.
void writeRegistry(const TempDir& home, int64_t n) {
  std::string folder = home.Join("tpl/t");
  home.WriteFile("tpl/t/metadata.yml", "format: html\n");
  std::string text = "defaults:\n    templates:\n        - t0\n        - ghost\ntemplates:\n";
  for (int64_t i = 0; i < n; ++i) {
    text += fmt::format("    - name: t{}\n      version: 1.0.{}\n      path: {}\n", i, i, folder);
  }
  text += fmt::format("    - name: t0\n      version: 1.0.0\n      path: {}\n", folder);
  home.WriteFile(".config/quillet/config.yaml", text);
}

void BM_ConfigShow(benchmark::State& state) {
  TempDir home;
  ScopedEnv env_home("HOME", home.path().string());
  ScopedEnv env_xdg("XDG_CONFIG_HOME", std::nullopt);
  writeRegistry(home, state.range(0));
  NullOutput out;
  for (auto _ : state) {
    int status = quillet::cli::configShow(out);
    benchmark::DoNotOptimize(status);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConfigShow)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_Validate(benchmark::State& state) {
  TempDir home;
  quillet::store::Config cfg;
  home.WriteFile("t/metadata.yml", "format: html\n");
  for (int64_t i = 0; i < state.range(0); ++i) {
    cfg.templates.push_back({fmt::format("t{}", i), "1.0.0", home.Join("t")});
  }
  cfg.defaults.templates = {"t0", "ghost"};
  for (auto _ : state) {
    auto warnings = cfg.Validate();
    benchmark::DoNotOptimize(warnings);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Validate)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
