#include "src/generators/catalogue.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

#include "src/store/fileio.h"
#include "src/store/registry.h"
#include "src/utils/paths.h"

namespace quillet::generators {

namespace {

// Names of the entries of `dir` that are folders themselves (not links to
// folders), in ascending byte order.
base::Result<std::vector<std::string>> subfolders(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::Errorf("open {}: {}", dir, store::ErrnoText(errno)));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = dir + "/" + name;
      is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) names.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::Errorf("readdirent {}: {}", dir, store::ErrnoText(err)));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

base::Error templatesNotFoundError() {
  std::string dir = utils::AppConfigDir();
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
  std::string path = utils::JoinPath(dir, file);
  if (store::IsRegularFile(path)) return path;
  return base::Fail(base::Errorf("template file not found at {}", path));
}

base::Result<TemplateConfig> loadTemplateConfigFromFS(std::string_view dir, std::string_view name) {
  std::string path = utils::JoinPath(dir, "metadata.yml");
  if (!store::IsRegularFile(path)) {
    return base::Fail(base::Errorf("template {} is missing metadata.yml (expected at {})", name, path));
  }
  auto data = store::ReadFileBytes(path);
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
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

base::Result<Template> LoadTemplate(std::string_view ref) {
  auto [name, version] = store::ParseTemplateRef(ref);
  if (auto cfg = store::LoadConfig()) {
    if (auto entry = cfg->Lookup(name, version); entry && utils::DirExists(entry->path)) {
      auto t = loadTemplateFromFS(entry->path, name);
      if (!t) return base::Fail(t.error());
      t->version = entry->version;
      return t;
    }
  }
  if (auto dir = utils::ResolveAssetPath(utils::JoinPath("templates", name)); dir && utils::DirExists(*dir)) {
    return loadTemplateFromFS(*dir, name);
  }
  return base::Fail(templatesNotFoundError());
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
        if (seen.insert(t.name + ":" + t.version).second) out.push_back(std::move(t));
      }
    }
  }
  if (out.empty()) return base::Fail(templatesNotFoundError());
  return out;
}

}  // namespace quillet::generators
