#include "src/generators/catalogue.h"

#include <algorithm>
#include <set>

#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/store/registry.h"
#include "src/utils/paths.h"

namespace quillet::generators {

namespace {

// Names of the entries of `dir` that are folders themselves (not links to
// folders), in ascending byte order.
base::Result<std::vector<std::string>> subfolders(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  std::vector<std::string> names;
  for (base::DirEntry& e : *entries) {
    if (e.type == base::DirEntry::Type::kDir) names.push_back(std::move(e.name));
  }
  return names;
}

}  // namespace

base::Error templatesNotFoundError() {
  std::string dir = utils::AppConfigDir();
  // Keeps the hint readable when no config folder can be determined.
  if (dir.empty()) dir = "<config dir>";
  return base::Errorf(
      "templates not found; run: quillet init\n"
      "  Or set RESUME_TEMPLATES_DIR to a directory containing a templates/ folder.\n"
      "  Expected config: {}/config.yaml",
      dir);
}

base::Result<std::string> resolveTemplateFileFS(std::string_view dir, TemplateType type,
                                                std::string_view override_file) {
  std::string file = resolveTemplateFilename(type, override_file);
  if (file.empty()) return base::Fail(base::Errorf("unknown template type: {}", type));
  auto path = ResolveInsideTemplateFolder(dir, file);
  if (!path) return base::Fail(path.error());
  if (base::IsRegularFile(*path)) return path;
  return base::Fail(base::Errorf("template file not found at {}", *path));
}

base::Result<TemplateConfig> loadTemplateConfigFromFS(std::string_view dir, std::string_view name) {
  std::string path = utils::JoinPath(dir, "metadata.yml");
  if (!base::IsRegularFile(path)) {
    return base::Fail(base::Errorf("template {} is missing metadata.yml (expected at {})", name, path));
  }
  auto data = base::ReadFile(path);
  if (!data) {
    return base::Fail(
        base::Wrapf(data.error(), "failed to read template config for {}: {}", name, data.error()));
  }
  return parseTemplateConfig(*data, name);
}

base::Result<Template> loadTemplateFromFS(std::string_view dir, std::string_view name) {
  auto cfg = loadTemplateConfigFromFS(dir, name);
  if (!cfg) return base::Fail(cfg.error());
  auto type = parseTemplateType(cfg->format);
  if (!type) return base::Fail(type.error());
  auto path = resolveTemplateFileFS(dir, *type, cfg->template_file);
  if (!path) return base::Fail(path.error());
  Template t;
  // The name comes from the metadata and can differ from the folder's. The version stays empty
  // here; callers fill it in from the registry entry.
  t.name = cfg->name;
  t.type = *type;
  t.path = *path;
  t.display_name = cfg->display_name;
  t.description = cfg->description;
  t.author = cfg->author;
  t.tags = cfg->tags;
  t.config = *cfg;
  return t;
}

base::Result<std::vector<Template>> listTemplatesFromFS(std::string_view dir_in) {
  std::string dir(dir_in);
  auto names = subfolders(dir);
  if (!names) return base::Fail(base::Wrapf(names.error(), "failed to read templates directory: {}", names.error()));
  std::vector<Template> out;
  for (const auto& name : *names) {
    auto t = loadTemplateFromFS(utils::JoinPath(dir, name), name);
    // A folder that does not load is left out, so one broken template does not hide the others.
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

namespace {

// Edits (insertions, deletions, substitutions of a byte) between a and b.
size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after round i, row[j] is the distance between the
  // first i bytes of a and the first j bytes of b. It starts as j insertions into an empty string.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop has already overwritten by the time
    // it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      // The cheapest of a deletion, an insertion, and a substitution or match. For "ab" and "b"
      // the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A name that can only be a folder's name: one path element, not "." or
// "..". Anything else would let a reference reach outside the templates
// folder.
bool plainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The error for a reference that matches nothing while other templates
// exist: it names the reference, the closest names, and every template that
// could be used instead.
base::Error unknownTemplateError(std::string_view ref, std::string_view name, const std::vector<Template>& all) {
  std::vector<std::string> refs;
  std::set<std::string> names;
  for (const auto& t : all) {
    refs.push_back(t.version.empty() ? t.name : t.name + ":" + t.version);
    names.insert(t.name);
  }
  std::sort(refs.begin(), refs.end());
  // unique removes only neighbouring duplicates, hence the sort before it.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  std::string available;
  for (const auto& r : refs) available += (available.empty() ? "" : ", ") + r;
  std::vector<std::string> close;
  for (const auto& n : names) {
    // Allows one edit per four bytes, and at least one. An 11-byte name such as "modern-htm1"
    // allows two, so "modern-html" is suggested at distance 1 but "modern-docx" at distance 4 is
    // not.
    if (n != name && editDistance(n, name) <= std::max<size_t>(1, name.size() / 4)) close.push_back(n);
  }
  std::string hint;
  // A known name means that the version was at fault, so spelling suggestions would mislead.
  if (names.contains(std::string(name))) {
    hint = fmt::format(" (template {} has no such version)", name);
  } else if (!close.empty()) {
    std::string list;
    for (const auto& c : close) list += (list.empty() ? "" : " or ") + c;
    hint = fmt::format(" (did you mean {}?)", list);
  }
  std::string registry;
  // Templates registered in a config.yaml that does not load are missing
  // from the list; say why, or the list reads as the whole truth.
  if (auto cfg = store::LoadConfig(); !cfg) registry = fmt::format(" (registry not read: {})", cfg.error().message());
  return base::Errorf("unknown template {}{}; available templates: {}{}", base::GoQuote(ref), hint, available,
                      registry);
}

}  // namespace

base::Result<Template> LoadTemplate(std::string_view ref) {
  auto [name, version] = store::ParseTemplateRef(ref);
  if (auto cfg = store::LoadConfig()) {
    // An entry whose folder is gone counts as no match, and the asset folder is tried next. A
    // folder that exists but does not load is reported instead of being silently replaced by an
    // asset of the same name.
    if (auto entry = cfg->Lookup(name, version); entry && utils::DirExists(entry->path)) {
      auto t = loadTemplateFromFS(entry->path, name);
      if (!t) return base::Fail(t.error());
      // Taken from the entry rather than from the reference, which may not have named a version.
      t->version = entry->version;
      return t;
    }
  }
  if (plainFolderName(name)) {
    if (auto dir = utils::ResolveAssetPath(utils::JoinPath("templates", name)); dir && utils::DirExists(*dir)) {
      return loadTemplateFromFS(*dir, name);
    }
  }
  // "Run quillet init" is the advice only when there is nothing at all: it
  // would replace the registry of a user who merely mistyped a name.
  auto all = ListTemplates();
  // ListTemplates fails when neither source yields a template, so its own advice is passed on.
  if (!all) return base::Fail(all.error());
  return base::Fail(unknownTemplateError(ref, name, *all));
}

base::Result<std::vector<Template>> ListTemplates() {
  std::vector<Template> out;
  std::set<std::string> seen;
  if (auto cfg = store::LoadConfig()) {
    for (const auto& entry : cfg->List()) {
      if (!utils::DirExists(entry.path)) continue;
      auto t = loadTemplateFromFS(entry.path, entry.name);
      if (!t) continue;
      t->version = entry.version;
      seen.insert(t->name + ":" + t->version);
      out.push_back(std::move(*t));
    }
  }
  if (auto dir = utils::ResolveAssetPath("templates"); dir && utils::DirExists(*dir)) {
    if (auto folder = listTemplatesFromFS(*dir)) {
      for (auto& t : *folder) {
        // Asset templates have no version, so their key ends in a colon: "modern-html:" is still
        // listed beside a registered "modern-html:1.2.3", and is dropped only for an entry with an
        // empty version.
        if (seen.insert(t.name + ":" + t.version).second) out.push_back(std::move(t));
      }
    }
  }
  // An empty result is an error, so a successful list has at least one template.
  if (out.empty()) return base::Fail(templatesNotFoundError());
  return out;
}

}  // namespace quillet::generators
