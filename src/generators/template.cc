/*
 * Turns a template's metadata into normalised settings and a checked path to its file. The steps
 * build on each other: the decoded config carries a format name that still has to pass
 * parseTemplateType, the resulting type supplies a default file name, and that name or the
 * override is only text until ResolveInsideTemplateFolder has checked it against the folder.
 * Nothing here keeps state, and failures come back as error results.
 */
#include "src/generators/template.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/store/yaml_codec.h"
#include "src/utils/paths.h"

namespace quillet::generators {

std::string_view TemplateTypeName(TemplateType type) {
  // With no default case, compilers can warn when a new enumerator is not handled. A value outside
  // the enum gives an empty name.
  switch (type) {
    case TemplateType::kHTML:
      return "html";
    case TemplateType::kLaTeX:
      return "latex";
    case TemplateType::kMarkdown:
      return "markdown";
    case TemplateType::kDOCX:
      return "docx";
  }
  return "";
}

base::Result<TemplateType> parseTemplateType(std::string_view format) {
  std::string f = base::ToLower(base::TrimSpace(format));
  if (f == "html") return TemplateType::kHTML;
  if (f == "latex") return TemplateType::kLaTeX;
  if (f == "markdown") return TemplateType::kMarkdown;
  if (f == "docx") return TemplateType::kDOCX;
  // Reports the text as passed in, not the trimmed, lower-cased copy.
  return base::Fail(base::Errorf("unsupported template format: {}", format));
}

// An override is returned without any look at the path it names, so "../x.html" passes through
// here.
std::string resolveTemplateFilename(TemplateType type, std::string_view override_file) {
  std::string o = base::TrimSpace(override_file);
  if (!o.empty()) return o;
  switch (type) {
    case TemplateType::kHTML:
      return "template.html";
    case TemplateType::kLaTeX:
      return "template.tex";
    case TemplateType::kMarkdown:
      return "template.md";
    case TemplateType::kDOCX:
      return "template.xml";
  }
  return "";
}

base::Result<std::string> ResolveInsideTemplateFolder(std::string_view folder, std::string_view rel) {
  const std::string joined = utils::JoinPath(folder, rel);
  auto outside = [&] {
    return base::Fail(base::Errorf("template file {} is outside the template folder {}", rel, folder));
  };
  // Tested on rel itself, because joining it to the folder can hide that it was absolute.
  if (rel.starts_with('/')) return outside();
  std::error_code ec;
  const std::filesystem::path real_folder = std::filesystem::canonical(std::string(folder), ec);
  if (ec) return base::Fail(base::Errorf("template file not found at {}", joined));
  // Resolving follows links and needs the file to exist, so a missing file lands in the error
  // branch.
  const std::filesystem::path real_file = std::filesystem::canonical(joined, ec);
  if (ec) {
    // Missing; but a name that climbs out is reported as such even so.
    const std::string clean = utils::CleanPath(joined), top = utils::CleanPath(folder);
    // Compares text, since there is no real file to resolve. The slash test keeps siblings out:
    // with folder /t/a, the path /t/ab/x starts with the same text but has "b" where the slash
    // must be. The size test comes first so that the index is in range.
    if (!(clean.size() > top.size() && clean.starts_with(top) && clean[top.size()] == '/')) return outside();
    return base::Fail(base::Errorf("template file not found at {}", joined));
  }
  // Compares whole path components, so "a" does not match "ab". Reaching the folder's end means
  // that all of it leads the file's path.
  auto [end, _] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  // The second test refuses the folder itself, which rel "." would name.
  if (end != real_folder.end() || real_file == real_folder) return outside();
  return joined;
}

base::Result<TemplateConfig> parseTemplateConfig(std::string_view data, std::string_view name) {
  TemplateConfig cfg;
  if (auto st = store::DecodeYAML(data, cfg); !st) {
    return base::Fail(base::Wrapf(st.error(), "failed to parse template config for {}: {}", name, st.error()));
  }
  // The name is settled first because the display name and the later error messages use it.
  cfg.name = base::TrimSpace(cfg.name);
  if (cfg.name.empty()) cfg.name = std::string(name);
  if (cfg.display_name.empty()) cfg.display_name = cfg.name;
  cfg.format = base::ToLower(base::TrimSpace(cfg.format));
  // Trimming has already happened, so a format of only spaces counts as missing.
  if (cfg.format.empty()) return base::Fail(base::Errorf("template {} config missing format", cfg.name));
  for (std::string& host : cfg.network_hosts) {
    // Bound by reference, so the normalised host is what the config keeps, and CheckNetworkHost
    // takes only lower case.
    host = base::ToLower(base::TrimSpace(host));
    if (auto st = CheckNetworkHost(host); !st) {
      return base::Fail(base::Wrapf(st.error(), "template {}: {}", cfg.name, st.error()));
    }
  }
  return cfg;
}

base::Status CheckNetworkHost(std::string_view host) {
  auto refuse = [&] {
    return base::Fail(base::Errorf("network host {} is not a host name such as fonts.example.com", base::GoQuote(host)));
  };
  if (host.empty() || host.size() > 253) return refuse();
  int labels = 0;
  bool last_all_digits = false;
  std::string_view rest = host;
  std::string_view last;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    // An empty label catches doubled, leading and trailing dots: "example.com." ends in one.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return refuse();
    // Restarted for each label, so after the loop it describes the last one.
    last_all_digits = true;
    for (char c : label) {
      bool digit = c >= '0' && c <= '9';
      // Also stops ports, paths and wildcards, whose ":", "/" and "*" are not allowed characters.
      if (!digit && !(c >= 'a' && c <= 'z') && c != '-') return refuse();
      last_all_digits = last_all_digits && digit;
    }
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels < 2 || last_all_digits || last == "localhost") return refuse();
  return {};
}

}  // namespace quillet::generators
