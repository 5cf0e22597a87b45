// What a template is: a folder holding metadata.yml and one template file
// in Go template syntax (for Word documents also a docx_scaffold folder
// beside the template file).
//
//   metadata.yml:
//     name: modern-html          # optional; defaults to the folder or registry name
//     display_name: Modern       # optional; defaults to the name
//     description: ...
//     format: html               # required: html, latex, markdown or docx
//     author: ...
//     tags: [clean, one-page]
//     template_file: main.html   # optional; defaults by format (template.html, ...)
//     network_hosts:             # optional: https hosts the page may load from
//       - fonts.example.com      #   while it is printed (nothing else loads)
#ifndef QUILLET_SRC_GENERATORS_TEMPLATE_H_
#define QUILLET_SRC_GENERATORS_TEMPLATE_H_

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "src/base/error.h"
#include "src/base/record.h"

namespace quillet::generators {

// The native format of a template; selects its renderer and output handling.
enum class TemplateType { kHTML, kLaTeX, kMarkdown, kDOCX };

// "html", "latex", "markdown" or "docx".
std::string_view TemplateTypeName(TemplateType type);

// The metadata.yml record, normalised on load (see parseTemplateConfig).
struct TemplateConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::string format;
  std::string author;
  std::vector<std::string> tags;
  // Relative to the template folder; may name a file in a subfolder.
  std::string template_file;
  // The hosts an HTML or Markdown template's page may load from over https
  // while it is printed (a web font's host, say); normalised to lower case.
  // Printing loads nothing else but what the document carries.
  std::vector<std::string> network_hosts;
};

// A template found on disk. Created by the catalogue, then only read.
struct Template {
  std::string name;
  TemplateType type = TemplateType::kHTML;
  // Full path of the template file (not of its folder).
  std::string path;
  std::string display_name;
  std::string description;
  // The registry entry's version when found through the registry; empty when
  // found in a templates folder.
  std::string version;
  std::string author;
  std::vector<std::string> tags;
  TemplateConfig config;
};

// The format names accepted after trimming and lower-casing: exactly html,
// latex, markdown and docx. Anything else fails with
// "unsupported template format: <format as passed in>".
base::Result<TemplateType> parseTemplateType(std::string_view format);

// A non-empty trimmed override wins; otherwise the format's default file
// (template.html, template.tex, template.md, template.xml).
std::string resolveTemplateFilename(TemplateType type, std::string_view override_file);

// The file `rel` inside the template folder `folder`, which it must not
// leave: `rel` is relative, and `folder`/`rel` with every symbolic link
// followed must exist and lie inside `folder` with its links followed.
// Returns folder/rel as joined (links kept). Errors:
//   "template file <rel> is outside the template folder <folder>"
//     (an absolute path, "..", or a link that leads out)
//   "template file not found at <folder>/<rel>"
// A template names files relative to its folder; without this check a
// metadata.yml could have quillet read any file the user can.
base::Result<std::string> ResolveInsideTemplateFolder(std::string_view folder, std::string_view rel);

// Decodes metadata.yml and normalises it: the name trimmed (falling back to
// `name` when empty), the display name defaulting to the name, the format
// trimmed and lower-cased and required. The format's value is not checked
// here (parseTemplateType does that).
// Every entry of network_hosts is checked with CheckNetworkHost; the first
// that fails fails the load: "template <name>: <cause>".
base::Result<TemplateConfig> parseTemplateConfig(std::string_view data, std::string_view name);

// `host` (already trimmed and lower-cased) is a DNS name a template may
// list under network_hosts: two labels or more of letters, digits and
// hyphens (none starting or ending with one), the last not all digits, and
// not localhost or below it. No scheme, port, path, user, wildcard or IP
// address: a template names the outside hosts it needs, never the user's
// machine or network. Error:
//   network host "<host>" is not a host name such as fonts.example.com
base::Status CheckNetworkHost(std::string_view host);

}  // namespace quillet::generators

template <>
struct fmt::formatter<quillet::generators::TemplateType> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(quillet::generators::TemplateType t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(quillet::generators::TemplateTypeName(t), ctx);
  }
};

namespace quillet::base {

template <>
struct RecordTraits<generators::TemplateConfig> {
  static constexpr std::string_view kName = "TemplateConfig";
  static constexpr std::string_view kGoType = "generators.TemplateConfig";
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &generators::TemplateConfig::name),
      Field("DisplayName", "display_name", &generators::TemplateConfig::display_name),
      Field("Description", "description", &generators::TemplateConfig::description),
      Field("Format", "format", &generators::TemplateConfig::format),
      Field("Author", "author", &generators::TemplateConfig::author),
      Field("Tags", "tags", &generators::TemplateConfig::tags),
      Field("TemplateFile", "template_file", &generators::TemplateConfig::template_file),
      Field("NetworkHosts", "network_hosts", &generators::TemplateConfig::network_hosts));
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_GENERATORS_TEMPLATE_H_
