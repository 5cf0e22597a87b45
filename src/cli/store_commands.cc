/*
 * Runs the `templates` and `config` subcommands: listing, checking, registering and unregistering
 * templates, and showing or changing settings. Each command prints through the Console it is given
 * and returns 0 or 1; an error from a lower layer becomes a printed message and a 1. The three
 * commands that change the config share one sequence: take store::LockConfig, load, edit the
 * loaded copy, save, then report success. templatesAdd and configSet do their own input checks
 * before that sequence, so bad input is turned down without touching the config.
 */
#include "src/cli/store_commands.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/base/duration.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/cli/install_commands.h"
#include "src/generators/catalogue.h"
#include "src/generators/template.h"
#include "src/store/registry.h"
#include "src/store/yaml_codec.h"
#include "src/utils/paths.h"

namespace quillet::cli {

namespace {

// The part of metadata.yml that `templates add` checks.
struct AddMetadata {
  // Empty is allowed: templatesAdd then uses the last element of the folder's path.
  std::string name;
  // Required. Matched without regard to case, and an unknown value brings a warning, not an error.
  std::string format;
  // When empty, defaultTemplateFile supplies the name that goes with the format.
  std::string template_file;
  // Trimmed and lower-cased in place by templatesAdd, which stops at the first entry that
  // CheckNetworkHost turns down.
  std::vector<std::string> network_hosts;
};

}  // namespace

}  // namespace quillet::cli

namespace quillet::base {

// A specialization has to sit in a namespace enclosing its template, so `cli` is closed and
// reopened around it. It must also come before the DecodeYAML call on AddMetadata below.
template <>
struct RecordTraits<cli::AddMetadata> {
  static constexpr std::string_view kName = "templateMetadata";
  static constexpr std::string_view kGoType = "cli.templateMetadata";
  // Each entry ties a key of metadata.yml to the struct member that receives it, so a new member
  // of AddMetadata needs an entry here too.
  static constexpr auto kFields =
      std::make_tuple(Field("Name", "name", &cli::AddMetadata::name),
                      Field("Format", "format", &cli::AddMetadata::format),
                      Field("TemplateFile", "template_file", &cli::AddMetadata::template_file),
                      Field("NetworkHosts", "network_hosts", &cli::AddMetadata::network_hosts));
};

}  // namespace quillet::base

namespace quillet::cli {

namespace {

constexpr int kOK = 0;
constexpr int kFailed = 1;

// The file's extension as Go's filepath.Ext sees it: from the last dot of the
// last path element, dot included; "" without one.
std::string extension(std::string_view path) {
  // Counting i one past the character lets the unsigned index reach 0 without wrapping.
  // "cv.tar.gz" gives ".gz", while "v1.2/cv" stops at the slash and gives "".
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // The size test keeps the root: "/" stays "/" instead of becoming empty. "/work/cv/" has already
  // lost its last slash and gives "cv".
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Default template file by format (lower-cased); "" for an unknown format.
std::string defaultTemplateFile(std::string_view format) {
  std::string f = base::ToLower(format);
  if (f == "html") return "template.html";
  if (f == "latex") return "template.tex";
  if (f == "markdown") return "template.md";
  if (f == "docx") return "template.xml";
  return "";
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

int templatesList(Console& out) {
  out.Header("quillet templates list");
  auto templates = generators::ListTemplates();
  if (!templates) {
    out.Error("Error listing templates: " + templates.error().message());
    return kFailed;
  }
  if (templates->empty()) {
    out.Warn("No templates found");
    return kOK;
  }
  // Holds pointers into *templates, so that vector must not be changed while the groups are in
  // use. The index here, the type tests below and the order of titles have to agree.
  std::vector<const generators::Template*> groups[4];
  for (const auto& t : *templates) {
    // Group 1 is the fallback: a type that matches none of the three tests is listed under LaTeX.
    int g = 1;
    if (t.type == generators::TemplateType::kHTML) g = 0;
    if (t.type == generators::TemplateType::kMarkdown) g = 2;
    if (t.type == generators::TemplateType::kDOCX) g = 3;
    groups[g].push_back(&t);
  }
  const char* titles[4] = {"HTML Templates", "LaTeX Templates (PDF)", "Markdown Templates", "Word Templates"};
  for (int g = 0; g < 4; ++g) {
    if (groups[g].empty()) continue;
    out.Blank();
    out.Section(titles[g]);
    for (const auto* t : groups[g]) {
      const std::string& shown = t->display_name.empty() ? t->name : t->display_name;
      // Built in the form the usage lines show for -t: name "modern-html" with version "1.0.0"
      // gives "modern-html:1.0.0", and without a version just the name.
      std::string ref = t->version.empty() ? t->name : t->name + ":" + t->version;
      out.PhaseOk(fmt::format("{} ({})", shown, ref), "");
      if (!t->description.empty()) out.Detail(t->description);
      if (const auto& hosts = t->config.network_hosts; !hosts.empty()) {
        std::string list;
        for (const std::string& h : hosts) list += (list.empty() ? "https://" : ", https://") + h;
        out.Detail("Loads from the network when printed: " + list);
      }
    }
  }
  out.Blank();
  out.Info("Usage:");
  out.Detail("quillet generate resume.json -t modern-html");
  out.Detail("quillet generate resume.json -t modern-html:1.0.0");
  return kOK;
}

// Looks for a few telltale substrings and does not parse the template. Only a path that can't be
// resolved, found or read returns 1; doubts about the content are warnings and still end in 0.
int templatesValidate(Console& out, std::string_view file) {
  out.Header("quillet templates validate");
  auto path = utils::ResolvePath(file);
  if (!path) {
    out.Error("Error resolving template path: " + path.error().message());
    return kFailed;
  }
  out.Info("Validating " + *path);
  if (!utils::FileExists(*path)) {
    out.Error("Template file not found: " + *path);
    return kFailed;
  }
  auto content = base::ReadFile(*path);
  if (!content) {
    out.Error("Error reading template: " + content.error().message());
    return kFailed;
  }
  const std::string& text = *content;
  const char* kNoTemplateSyntax = "Template doesn't appear to use Go template syntax";
  std::string ext = extension(*path);
  if (ext == ".tex" || ext == ".ltx") {
    // Either marker is enough, so a warning needs both to be absent.
    if (!contains(text, "\\documentclass") && !contains(text, "\\begin{document}")) {
      out.Warn("Template doesn't appear to be a LaTeX document");
    }
    if (!contains(text, "{{")) out.Warn(kNoTemplateSyntax);
    out.PhaseOk("LaTeX template appears valid", "");
  } else if (ext == ".html") {
    if (!contains(text, "<!DOCTYPE html>") && !contains(text, "<html")) {
      out.Warn("Template appears to be a fragment (no DOCTYPE or html tag)");
    }
    if (!contains(text, "{{")) out.Warn(kNoTemplateSyntax);
    out.PhaseOk("HTML template appears valid", "");
  } else if (ext == ".md") {
    if (!contains(text, "{{")) out.Warn(kNoTemplateSyntax);
    out.PhaseOk("Markdown template appears valid", "");
  } else {
    out.Warn("Unknown template type: " + ext);
  }
  out.Info(fmt::format("Template size: {} bytes", text.size()));
  out.PhaseOk("Validation complete", "");
  return kOK;
}

int templatesAdd(Console& out, std::string_view path) {
  out.Header("quillet templates add");
  auto resolved = utils::ResolvePath(path);
  if (!resolved) {
    out.Error("Error resolving path: " + resolved.error().message());
    return kFailed;
  }
  // Refers into `resolved`, which therefore has to stay alive and unchanged for the rest of the
  // function.
  const std::string& dir = *resolved;
  if (!utils::DirExists(dir)) {
    out.Error("Directory does not exist: " + dir);
    return kFailed;
  }
  std::string meta_path = utils::JoinPath(dir, "metadata.yml");
  if (!utils::FileExists(meta_path)) {
    out.Error("Template directory is missing metadata.yml: " + dir);
    return kFailed;
  }
  auto data = base::ReadFile(meta_path);
  if (!data) {
    out.Error("Failed to read metadata.yml: " + data.error().message());
    return kFailed;
  }
  AddMetadata meta;
  if (auto st = store::DecodeYAML(*data, meta); !st) {
    out.Error("Failed to parse metadata.yml: " + st.error().message());
    return kFailed;
  }
  // Filled in before the network notice and the registration, which both use the name. A folder
  // "/work/cv" without a name registers as "cv".
  if (meta.name.empty()) meta.name = baseName(dir);
  if (meta.format.empty()) {
    out.Error("metadata.yml is missing required 'format' field");
    return kFailed;
  }
  std::string default_file = defaultTemplateFile(meta.format);
  if (default_file.empty()) out.Warn("Unknown format " + base::GoQuote(meta.format) + " in metadata.yml");
  // With an unknown format and no template_file this stays empty, and the file checks below are
  // skipped.
  std::string template_file = meta.template_file.empty() ? default_file : meta.template_file;
  if (!template_file.empty()) {
    std::string file_path = utils::JoinPath(dir, template_file);
    if (!utils::FileExists(file_path)) {
      out.Error("Template file not found: " + file_path);
      return kFailed;
    }
    // The name comes from metadata.yml and could be something like "../cv.tex", so existing is not
    // enough. Testing existence first gives a missing file its own message.
    if (auto inside = generators::ResolveInsideTemplateFolder(dir, template_file); !inside) {
      out.Error("Template file refused: " + inside.error().message());
      return kFailed;
    }
  }
  // A template that reaches the network while printing says so before it
  // is registered; one that names something other than a host is refused.
  for (std::string& host : meta.network_hosts) {
    // The loop variable is a non-const reference, so the cleaned form is also what the notice
    // prints: " Fonts.Example " becomes "fonts.example".
    host = base::ToLower(base::TrimSpace(host));
    if (auto st = generators::CheckNetworkHost(host); !st) {
      out.Error("Template refused: " + st.error().message());
      return kFailed;
    }
  }
  if (std::string notice = networkNotice(meta.name, meta.network_hosts); !notice.empty()) out.Warn(notice);
  // Taken before LoadConfig and kept in scope until the function returns. If the load came first,
  // a change saved by another process in between would be overwritten by the save below.
  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  auto cfg = store::LoadConfig();
  if (!cfg) {
    out.Error("Failed to load config: " + cfg.error().message());
    return kFailed;
  }
  // Changes only the loaded copy; returning here on an error skips SaveConfig. The entry gets an
  // empty version and the resolved folder path.
  if (auto st = cfg->Add(meta.name, "", dir); !st) {
    out.Error(st.error().message());
    return kFailed;
  }
  if (auto st = store::SaveConfig(*cfg); !st) {
    out.Error("Failed to save config: " + st.error().message());
    return kFailed;
  }
  out.PhaseOk(fmt::format("Registered template {} ({})", base::GoQuote(meta.name), meta.format), dir);
  return kOK;
}

int templatesRemove(Console& out, std::string_view ref) {
  out.Header("quillet templates remove");
  auto [name, version] = store::ParseTemplateRef(ref);
  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  auto cfg = store::LoadConfig();
  if (!cfg) {
    out.Error("Failed to load config: " + cfg.error().message());
    return kFailed;
  }
  if (auto st = cfg->Remove(name, version); !st) {
    out.Error(st.error().message());
    return kFailed;
  }
  if (auto st = store::SaveConfig(*cfg); !st) {
    out.Error("Failed to save config: " + st.error().message());
    return kFailed;
  }
  // Put together from the parsed parts, so the message names what was passed to Remove rather than
  // the raw argument.
  std::string shown = version.empty() ? name : name + ":" + version;
  out.PhaseOk("Unregistered template " + base::GoQuote(shown), "");
  return kOK;
}

// Reads without taking the config lock, since it saves nothing. Missing template folders and
// validation warnings are printed but leave the result at 0.
int configShow(Console& out) {
  out.Header("quillet config show");
  std::string path = store::ConfigPath();
  if (path.empty()) {
    out.Error("Could not determine config path");
    return kFailed;
  }
  out.Info("Config: " + path);
  auto cfg = store::LoadConfig();
  if (!cfg) {
    out.Error("Failed to load config: " + cfg.error().message());
    return kFailed;
  }
  // An empty setting means its default behaviour, so the lines below print that meaning in
  // brackets instead of a blank.
  const store::Defaults& d = cfg->defaults;
  out.Blank();
  out.Section("Defaults");
  out.Detail(d.templates.empty() ? "templates: (all)" : "templates: " + join(d.templates, ", "));
  out.Detail(d.latex_engine.empty() ? "latex_engine: (auto-detect)" : "latex_engine: " + d.latex_engine);
  out.Detail(d.output_dir.empty() ? "output_dir: (current directory)" : "output_dir: " + d.output_dir);
  out.Blank();
  out.Section("Timeouts");
  // LoadConfig has checked every value, so the limits are all known.
  const base::Timeouts limits = cfg->Timeouts().value_or(base::Timeouts{});
  for (const store::TimeoutKey& k : store::kTimeoutKeys) {
    // Decided by whether the config holds text for the key, not by the duration: a limit written
    // out with the same value as the default is shown without "(default)".
    bool set = !(cfg->timeouts.*k.text).empty();
    out.Detail(fmt::format("{}: {}{}", k.key, base::FormatDuration(limits.*k.limit), set ? "" : " (default)"));
  }
  out.Blank();
  out.Section("Templates");
  if (cfg->List().empty()) out.Warn("No templates registered");
  for (const auto& e : cfg->List()) {
    out.Detail(fmt::format("{} \u2192 {} [{}]", e.name, e.path, utils::DirExists(e.path) ? "ok" : "missing"));
  }
  auto warnings = cfg->Validate();
  if (!warnings.empty()) {
    out.Blank();
    out.Section("Warnings");
    for (const auto& w : warnings) out.Warn(w);
  }
  return kOK;
}

namespace {

// Returns a pointer into store::kTimeoutKeys that the caller does not own, or null when the prefix
// is absent or the rest matches no entry.
const store::TimeoutKey* findTimeoutKey(std::string_view key) {
  constexpr std::string_view kPrefix = "timeouts.";
  if (!key.starts_with(kPrefix)) return nullptr;
  for (const store::TimeoutKey& k : store::kTimeoutKeys) {
    if (k.key == key.substr(kPrefix.size())) return &k;
  }
  return nullptr;
}

std::string supportedKeys() {
  // These three are spelled out again in configSet, in its key check and in its assignment chain,
  // so a new default has to be added in all three places. Timeout keys come from the table.
  std::string keys = "defaults.templates, defaults.latex_engine, defaults.output_dir";
  for (const store::TimeoutKey& k : store::kTimeoutKeys) keys += fmt::format(", timeouts.{}", k.key);
  return keys;
}

}  // namespace

int configSet(Console& out, std::string_view key, std::string_view value) {
  const store::TimeoutKey* timeout = findTimeoutKey(key);
  // Past this check, a key that is not one of the three defaults has a non-null `timeout`; the
  // final else below relies on that when it dereferences it.
  if (key != "defaults.templates" && key != "defaults.latex_engine" && key != "defaults.output_dir" &&
      timeout == nullptr) {
    out.Error("Unknown config key: " + std::string(key));
    out.Detail("Supported keys: " + supportedKeys());
    return kFailed;
  }
  // The value reported at the end: the argument as given, unless a timeout replaces it with the
  // trimmed text or output_dir with the resolved path.
  std::string shown(value);
  std::string timeout_text;
  if (timeout != nullptr) {
    // Checked before anything is read or locked; an empty value goes back
    // to the default.
    timeout_text = base::TrimSpace(value);
    if (!timeout_text.empty()) {
      // The parsed limit serves only as a check; the config stores the text itself.
      if (auto limit = store::ParseTimeout(*timeout, timeout_text); !limit) {
        out.Error("Invalid value: " + limit.error().message());
        return kFailed;
      }
    }
    shown = timeout_text;
  }
  std::string output_dir;
  // An empty value is not resolved. It leaves output_dir empty, which clears the setting.
  if (key == "defaults.output_dir" && !value.empty()) {
    auto resolved = utils::ResolvePath(value);
    if (!resolved) {
      out.Error("Failed to resolve path: " + resolved.error().message());
      return kFailed;
    }
    output_dir = *resolved;
    shown = *resolved;
  }

  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  auto cfg = store::LoadConfig();
  if (!cfg) {
    out.Error("Failed to load config: " + cfg.error().message());
    return kFailed;
  }
  if (key == "defaults.templates") {
    // The new list replaces the old one. An empty value stops here, leaving the empty list that
    // configShow prints as "(all)".
    cfg->defaults.templates.clear();
    if (!value.empty()) {
      size_t start = 0;
      while (true) {
        size_t comma = value.find(',', start);
        // Without a further comma, `comma` is npos and the count is huge, which substr cuts to the
        // end of the text. For "a, b" the first pass takes "a", and the second starts at 2, takes
        // " b" and trims it to "b".
        cfg->defaults.templates.push_back(base::TrimSpace(value.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  } else if (key == "defaults.latex_engine") {
    cfg->defaults.latex_engine = std::string(value);
  } else if (key == "defaults.output_dir") {
    cfg->defaults.output_dir = output_dir;
  } else {
    // The arrow binds tighter than `.*`, so this picks the member of cfg->timeouts that
    // timeout->text points to. Empty text puts the key back to its default.
    cfg->timeouts.*timeout->text = timeout_text;
  }
  if (auto st = store::SaveConfig(*cfg); !st) {
    out.Error("Failed to save config: " + st.error().message());
    return kFailed;
  }
  out.PhaseOk("Set " + std::string(key), shown);
  return kOK;
}

}  // namespace quillet::cli
