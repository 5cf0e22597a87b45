#include "src/generators/template.h"

#include "src/base/unicode.h"
#include "src/store/yaml_codec.h"

namespace quillet::generators {

std::string_view TemplateTypeName(TemplateType type) {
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
  return base::Fail(base::Errorf("unsupported template format: {}", format));
}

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

base::Result<TemplateConfig> parseTemplateConfig(std::string_view data, std::string_view name) {
  TemplateConfig cfg;
  if (auto st = store::DecodeYAML(data, cfg); !st) {
    return base::Fail(base::Wrapf(st.error(), "failed to parse template config for {}: {}", name, st.error()));
  }
  cfg.name = base::TrimSpace(cfg.name);
  if (cfg.name.empty()) cfg.name = std::string(name);
  if (cfg.display_name.empty()) cfg.display_name = cfg.name;
  cfg.format = base::ToLower(base::TrimSpace(cfg.format));
  if (cfg.format.empty()) return base::Fail(base::Errorf("template {} config missing format", cfg.name));
  return cfg;
}

}  // namespace quillet::generators
