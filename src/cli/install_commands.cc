#include "src/cli/install_commands.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/syserror.h"
#include "src/generators/template.h"
#include "src/store/fileio.h"
#include "src/store/installer.h"
#include "src/store/registry.h"

namespace quillet::cli {
namespace {

constexpr int kOK = 0;
constexpr int kFailed = 1;

// The registry to add to: the one on disk, or an empty record when it
// cannot be read (the reason is kept so that the file can be set aside).
struct LoadedRegistry {
  store::Config config;
  std::optional<base::Error> unreadable;
};

LoadedRegistry loadOrEmpty() {
  auto cfg = store::LoadConfig();
  if (cfg) return {std::move(*cfg), std::nullopt};
  return {store::Config{}, cfg.error()};
}

// Saves `reg`. A registry that could not be read is renamed to
// config.yaml.bak first, so that replacing it loses nothing the user wrote.
bool saveRegistry(Console& out, const LoadedRegistry& reg) {
  if (reg.unreadable) {
    const std::string path = store::ConfigPath();
    const std::string backup = path + ".bak";
    if (std::rename(path.c_str(), backup.c_str()) != 0) {
      out.Error(fmt::format("Failed to save config: rename {} {}: {}", path, backup, base::ErrnoText(errno)));
      return false;
    }
    out.Warn(fmt::format("Existing config could not be read ({}); kept as {}", reg.unreadable->message(), backup));
  }
  if (auto st = store::SaveConfig(reg.config); !st) {
    out.Error("Failed to save config: " + st.error().message());
    return false;
  }
  return true;
}

// The version to install: the flag, else the latest release. Prints the
// failure lines itself; `command` completes the hint ("templates install").
std::optional<std::string> chooseVersion(Console& out, const std::string& flag, std::string_view command) {
  if (!flag.empty()) return flag;
  out.Info("Checking for latest release...");
  auto latest = store::LatestVersion();
  if (!latest) {
    out.Error("Cannot determine version for template download.");
    out.Detail(fmt::format("Specify a version with --version, e.g.: quillet {} --version 1.0.0", command));
    return std::nullopt;
  }
  return *latest;
}

std::string ref(const store::InstalledTemplate& t) { return t.name + ":" + t.version; }

// Says which templates just placed will load from the network when printed.
// A metadata file that does not read is reported when the template is used.
void announceNetwork(Console& out, const store::InstalledTemplate& t) {
  auto data = base::ReadFile(t.path + "/metadata.yml");
  if (!data) return;
  auto cfg = generators::parseTemplateConfig(*data, t.name);
  if (!cfg) {
    out.Warn(fmt::format("Template {} will not load: {}", base::GoQuote(t.name), cfg.error().message()));
    return;
  }
  if (std::string notice = networkNotice(cfg->name, cfg->network_hosts); !notice.empty()) out.Warn(notice);
}

}  // namespace

std::string networkNotice(std::string_view name, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return "";
  std::string list;
  for (const std::string& h : hosts) list += (list.empty() ? "https://" : ", https://") + h;
  return fmt::format("Template {} loads from the network when printed: {}", base::GoQuote(name), list);
}

int templatesInstall(Console& out, const InstallFlags& flags) {
  out.Header("quillet templates install");
  auto version = chooseVersion(out, flags.version, "templates install");
  if (!version) return kFailed;
  out.Info(fmt::format("Downloading templates ({})...", *version));
  auto placed = store::Install({.version = *version, .force = flags.force});
  if (!placed) {
    out.Error(placed.error().message());
    return kFailed;
  }
  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  LoadedRegistry reg = loadOrEmpty();
  for (const store::InstalledTemplate& t : *placed) {
    (void)reg.config.Add(t.name, t.version, t.path);  // an entry already there stays
    out.PhaseOk("Installed " + ref(t), t.path);
    announceNetwork(out, t);
  }
  return saveRegistry(out, reg) ? kOK : kFailed;
}

int templatesUpdate(Console& out) {
  out.Header("quillet templates update");
  out.Info("Checking for latest release...");
  auto latest = store::LatestVersion();
  if (!latest) {
    out.Error("Failed to determine latest version: " + latest.error().message());
    return kFailed;
  }
  out.Info("Latest release: " + *latest);
  out.Info(fmt::format("Downloading templates ({})...", *latest));
  auto placed = store::Install({.version = *latest, .force = true});
  if (!placed) {
    out.Error("Failed to install templates: " + placed.error().message());
    return kFailed;
  }
  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  LoadedRegistry reg = loadOrEmpty();
  for (const store::InstalledTemplate& t : *placed) {
    (void)reg.config.Add(t.name, t.version, t.path);
    out.PhaseOk("Updated " + ref(t), t.path);
    announceNetwork(out, t);
  }
  if (!saveRegistry(out, reg)) return kFailed;
  out.PhaseOk("Templates updated", fmt::format("{} template(s) registered", reg.config.templates.size()));
  return kOK;
}

int initialize(Console& out, const InstallFlags& flags) {
  out.Header("quillet init");
  auto version = chooseVersion(out, flags.version, "init");
  if (!version) return kFailed;
  const std::string path = store::ConfigPath();
  if (path.empty()) {
    out.Error("Could not determine config directory");
    return kFailed;
  }
  auto loaded = store::LoadConfig();
  if (!loaded) {
    out.Error("Failed to load existing config: " + loaded.error().message());
    return kFailed;
  }
  if (!loaded->templates.empty() && !flags.force) {
    out.Info(fmt::format("Already initialized ({} template(s) registered)", loaded->templates.size()));
    out.Detail("Config: " + path);
    out.Detail("Use --force to re-initialize");
    return kOK;
  }

  out.Info(fmt::format("Downloading templates ({})...", *version));
  auto placed = store::Install({.version = *version, .force = flags.force});
  if (!placed) {
    out.Error("Failed to install templates: " + placed.error().message());
    return kFailed;
  }
  store::Config fresh;
  for (const store::InstalledTemplate& t : *placed) {
    (void)fresh.Add(t.name, t.version, t.path);
    out.PhaseOk("Installed " + ref(t), t.path);
    announceNetwork(out, t);
  }
  if (!flags.force) {
    // Versions already on disk were skipped by the installer; a new registry
    // without them would leave the installation with nothing registered
    // (as after deleting config.yaml and running init again).
    const std::string installed_version = version->starts_with('v') ? version->substr(1) : *version;
    for (const store::InstalledTemplate& t : store::FindInstalled(installed_version)) {
      if (fresh.Lookup(t.name, t.version)) continue;
      if (fresh.Add(t.name, t.version, t.path)) out.PhaseOk("Registered " + ref(t), t.path);
    }
  }
  fresh.defaults.templates = {"modern-html"};
  // The download ran without the lock (it can take minutes); the registry is
  // read again under it. Without --force init went ahead because no template
  // was registered, so whatever is registered now was added meanwhile by
  // another command and is kept.
  auto lock = store::LockConfig();
  if (!lock) {
    out.Error("Failed to save config: " + lock.error().message());
    return kFailed;
  }
  if (!flags.force) {
    auto now = store::LoadConfig();
    if (!now) {
      out.Error("Failed to load existing config: " + now.error().message());
      return kFailed;
    }
    for (const store::TemplateEntry& e : now->templates) {
      bool there = false;
      for (const store::TemplateEntry& f : fresh.templates) {
        there = there || (f.name == e.name && f.version == e.version);
      }
      if (!there) fresh.templates.push_back(e);
    }
  }
  if (auto st = store::SaveConfig(fresh); !st) {
    out.Error("Failed to save config: " + st.error().message());
    return kFailed;
  }
  out.PhaseOk("Config created", path);
  out.Info(fmt::format("Registered {} template(s), default: modern-html", fresh.templates.size()));
  return kOK;
}

}  // namespace quillet::cli
