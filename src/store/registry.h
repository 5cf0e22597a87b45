// The template registry: one YAML file per user, config.yaml in the
// application folder, listing the registered template folders (by name and
// version) and the defaults a generation run falls back on.
//
//   defaults:
//       templates:
//           - modern-html
//       latex_engine: xelatex
//   templates:
//       - name: modern-html
//         version: 1.0.0
//         path: /home/me/.config/quillet/templates/modern-html/1.0.0
//
// Names and versions compare exactly and case-sensitively. Nothing here
// prints; Add and Remove change only the record in memory, SaveConfig
// persists it.
#ifndef QUILLET_SRC_STORE_REGISTRY_H_
#define QUILLET_SRC_STORE_REGISTRY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/base/error.h"
#include "src/base/record.h"
#include "src/base/timeouts.h"
#include "src/store/fileio.h"

namespace quillet::store {

struct Defaults {
  // Template references (name or name:version) used when a run names none.
  std::vector<std::string> templates;
  // LaTeX engine used when a run names none.
  std::string latex_engine;
  // Output folder used when a run names none.
  std::string output_dir;
};

// The `timeouts` section: how long a run waits for each outside program it
// drives. Each value is a Go duration ("90s", "2m", "500ms") of at least a
// millisecond and at most a day; an empty value means the default of
// base::Timeouts.
struct TimeoutSettings {
  std::string browser_start;
  std::string page_load;
  std::string page_settle;
  std::string print;
  std::string tex;
  std::string ai_request;
};

// One key of the `timeouts` section: the YAML key (also the part after
// "timeouts." in `config set`), where its text is kept, which limit it sets,
// and what that limit bounds, as `config show` and the README describe it.
struct TimeoutKey {
  std::string_view key;
  std::string TimeoutSettings::*text;
  std::chrono::milliseconds base::Timeouts::*limit;
  std::string_view meaning;
};

// Every key, in file order; the YAML description of TimeoutSettings is made
// from this table.
inline constexpr TimeoutKey kTimeoutKeys[] = {
    {"browser_start", &TimeoutSettings::browser_start, &base::Timeouts::browser_start,
     "starting the browser and connecting to it"},
    {"page_load", &TimeoutSettings::page_load, &base::Timeouts::page_load, "loading a document into a page"},
    {"page_settle", &TimeoutSettings::page_settle, &base::Timeouts::page_settle,
     "waiting for a loaded page to settle (then it is printed anyway, with a warning)"},
    {"print", &TimeoutSettings::print, &base::Timeouts::print, "printing a page to PDF"},
    {"tex", &TimeoutSettings::tex, &base::Timeouts::tex, "one TeX engine run"},
    {"ai_request", &TimeoutSettings::ai_request, &base::Timeouts::ai_request,
     "one request to a language model, until its answer is complete"},
};

// The longest limit a key may set: a day, far beyond any wait for a
// browser, a TeX run or a model's answer.
inline constexpr std::chrono::milliseconds kMaxTimeout = std::chrono::hours(24);

// The limit `text` sets: a Go duration of at least a millisecond and at most
// kMaxTimeout, rounded down to whole milliseconds. Errors name the key:
// "timeouts.<key>: time: invalid duration \"x\"", "timeouts.<key>: must be
// at least 1ms, got \"0s\"", "timeouts.<key>: must be at most 24h, got
// \"2562047h\"".
base::Result<std::chrono::milliseconds> ParseTimeout(const TimeoutKey& key, std::string_view text);

struct TemplateEntry {
  std::string name;
  // Free-form; entries made by the installer hold the release version without
  // its leading v. May be empty.
  std::string version;
  // Absolute, cleaned path of the folder that holds metadata.yml.
  std::string path;
};

struct Config {
  Defaults defaults;
  // In the user's order, which is kept.
  std::vector<TemplateEntry> templates;
  TimeoutSettings timeouts;

  // base::Timeouts with every limit the `timeouts` section sets. Fails as
  // ParseTimeout does for the first key, in file order, that is not valid.
  base::Result<base::Timeouts> Timeouts() const;

  // Registers the folder `path` (resolved: ~ expanded, absolute, cleaned)
  // under name and version, appended at the end. Fails when the folder has no
  // regular metadata.yml or when the same name and version (both exact) are
  // already registered; the record is then unchanged.
  base::Status Add(std::string_view name, std::string_view version, std::string_view path);

  // Unregisters every entry named `name` whose version equals `version`, or
  // every version when `version` is empty. Fails, leaving the record
  // unchanged, when nothing matches.
  base::Status Remove(std::string_view name, std::string_view version);

  // The entries in file order (the record's own list, not a copy).
  std::vector<TemplateEntry>& List() { return templates; }
  const std::vector<TemplateEntry>& List() const { return templates; }

  // With a version: the first entry with that exact name and version.
  // Without: among the entries named `name`, the highest version by
  // compareVersions, the earliest winning ties. Nothing when none matches.
  std::optional<TemplateEntry> Lookup(std::string_view name, std::string_view version) const;

  // Human-readable problems: duplicate entries, folders that are missing or
  // have no metadata.yml, default references naming no registered template.
  // Empty when all is well.
  std::vector<std::string> Validate() const;
};

// config.yaml inside the application folder, or "" when that folder cannot
// be determined.
std::string ConfigPath();

// Reads the registry. A missing file or an undeterminable application folder
// gives an empty record and no error; any other read failure, a file that is
// not YAML, keys of the wrong type, an unknown key or an invalid value in
// the `timeouts` section fail.
base::Result<Config> LoadConfig();

// Writes the whole record, replacing config.yaml (mode 0644 for a new file;
// the folder and its ancestors are created with mode 0755). The file is
// replaced atomically: when writing fails, the previous registry is intact.
base::Status SaveConfig(const Config& config);

// config.yaml.lock, beside config.yaml; "" when ConfigPath() is. A separate
// file, because SaveConfig replaces config.yaml by a rename: a lock on the
// old file would not exclude a process that opened the new one.
std::string ConfigLockPath();

// Takes the registry's lock (creating the application folder with mode 0755
// when missing), waiting while another process holds it. Every
// read-modify-write of config.yaml holds it from before LoadConfig until
// after SaveConfig, so that concurrent commands apply their changes one
// after another instead of writing over each other. Readers need no lock:
// SaveConfig's atomic replace means they always see a whole file. Waits at
// most `limit` (a holder keeps the lock for milliseconds; one that never
// lets go, such as a stopped process, must not hang every later command).
// Errors: "could not determine config path", "failed to create config
// directory: <cause>", "failed to lock config: <cause>".
inline constexpr std::chrono::seconds kConfigLockWait{60};
base::Result<FileLock> LockConfig(std::chrono::milliseconds limit = kConfigLockWait);

// The YAML text of a record, as SaveConfig writes it, and back.
std::string EncodeConfig(const Config& config);
base::Result<Config> DecodeConfig(std::string_view text);

// Splits "name:version" at the last colon when that colon is neither the
// first nor the last character of the trimmed reference; otherwise the whole
// trimmed text is the name and the version is empty.
std::pair<std::string, std::string> ParseTemplateRef(std::string_view ref);

// (major, minor, patch) of a version: one leading "v" dropped, at most three
// dot-separated pieces (the last keeps further dots), each a decimal integer
// with an optional sign, anything else counting as 0.
std::tuple<int64_t, int64_t, int64_t> parseVersionParts(std::string_view version);

// Negative, zero or positive as a is lower than, equal to or higher than b,
// compared numerically by parseVersionParts: the difference of the first
// part that differs (held to the range of int).
int compareVersions(std::string_view a, std::string_view b);

}  // namespace quillet::store

namespace quillet::base {

template <>
struct RecordTraits<store::Defaults> {
  static constexpr std::string_view kName = "Defaults";
  static constexpr std::string_view kGoType = "store.Defaults";
  static constexpr auto kFields = std::make_tuple(
      Field("Templates", "templates", &store::Defaults::templates, kOmitEmpty),
      Field("LaTeXEngine", "latex_engine", &store::Defaults::latex_engine, kOmitEmpty),
      Field("OutputDir", "output_dir", &store::Defaults::output_dir, kOmitEmpty));
};

template <>
struct RecordTraits<store::TemplateEntry> {
  static constexpr std::string_view kName = "TemplateEntry";
  static constexpr std::string_view kGoType = "store.TemplateEntry";
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &store::TemplateEntry::name),
      Field("Version", "version", &store::TemplateEntry::version, kOmitEmpty),
      Field("Path", "path", &store::TemplateEntry::path));
};

namespace store_internal {
template <size_t... I>
constexpr auto timeoutFields(std::index_sequence<I...>) {
  return std::make_tuple(
      Field(store::kTimeoutKeys[I].key, store::kTimeoutKeys[I].key, store::kTimeoutKeys[I].text, kOmitEmpty)...);
}
}  // namespace store_internal

template <>
struct RecordTraits<store::TimeoutSettings> {
  static constexpr std::string_view kName = "TimeoutSettings";
  static constexpr std::string_view kGoType = "store.TimeoutSettings";
  // A misspelt limit would otherwise be ignored without a word.
  static constexpr bool kKnownFieldsOnly = true;
  static constexpr auto kFields =
      store_internal::timeoutFields(std::make_index_sequence<std::size(store::kTimeoutKeys)>());
};

template <>
struct RecordTraits<store::Config> {
  static constexpr std::string_view kName = "Config";
  static constexpr std::string_view kGoType = "store.Config";
  static constexpr auto kFields = std::make_tuple(
      Field("Defaults", "defaults", &store::Config::defaults),
      Field("Templates", "templates", &store::Config::templates),
      Field("Timeouts", "timeouts", &store::Config::timeouts, kOmitEmpty));
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_STORE_REGISTRY_H_
