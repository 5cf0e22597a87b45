// The results document of a generation run, as generate prints it and batch
// prints it once per input.
#ifndef QUILLET_SRC_CLI_RESULTS_JSON_H_
#define QUILLET_SRC_CLI_RESULTS_JSON_H_

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "src/base/record.h"
#include "src/base/slice.h"
#include "src/generators/template.h"
#include "src/services/generate.h"

namespace quillet::cli {

// One file of the results document.
struct resultJSON {
  std::string template_name;
  std::string type;
  std::string format;
  std::string path;
  int pages = 0;
};

struct resultsJSON {
  base::Slice<resultJSON> results;
};

// The results of a run as the document lists them (an empty list, not null,
// when there are none).
inline base::Slice<resultJSON> resultList(const std::vector<services::GenerationResult>& results) {
  auto list = base::Slice<resultJSON>::Empty();
  for (const auto& r : results) {
    list.push_back({r.template_name, std::string(generators::TemplateTypeName(r.template_type)),
                    std::string(services::OutputFormatName(r.output_format)), r.output_path, r.page_count});
  }
  return list;
}

}  // namespace quillet::cli

namespace quillet::base {

template <>
struct RecordTraits<cli::resultJSON> {
  using R = cli::resultJSON;
  static constexpr std::string_view kName = "resultJSON";
  static constexpr std::string_view kGoType = "cli.resultJSON";
  static constexpr auto kFields = std::make_tuple(
      Field("Template", "template", &R::template_name), Field("Type", "type", &R::type),
      Field("Format", "format", &R::format), Field("Path", "path", &R::path),
      Field("Pages", "pages", &R::pages, kOmitEmpty));
};

template <>
struct RecordTraits<cli::resultsJSON> {
  using R = cli::resultsJSON;
  static constexpr std::string_view kName = "resultsJSON";
  static constexpr std::string_view kGoType = "cli.resultsJSON";
  static constexpr auto kFields = std::make_tuple(Field("Results", "results", &R::results));
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_CLI_RESULTS_JSON_H_
