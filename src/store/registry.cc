/*
 * Keeps the user's registered templates in a YAML file and picks, checks and edits entries in
 * memory. LoadConfig reads the file and passes it to DecodeConfig, which also rejects bad
 * timeouts; Add and Remove edit the resulting record, and SaveConfig encodes it and replaces the
 * file. Neither LoadConfig nor SaveConfig takes the lock, so a caller that changes the registry
 * must hold LockConfig's result around both. Lookup without a version depends on compareVersions,
 * which reads versions as numbers rather than text.
 */
#include "src/store/registry.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <unordered_set>

#include "src/base/duration.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/store/fileio.h"
#include "src/base/unicode.h"
#include "src/store/yaml_codec.h"
#include "src/utils/paths.h"

namespace quillet::store {

namespace {

using base::Errorf;
using base::Fail;
using base::GoQuote;

// Go's strconv.Atoi: an optional sign and decimal digits that fit in int64.
std::optional<int64_t> atoi64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // An empty string or a lone sign is not a number.
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  // The magnitude of INT64_MIN is one more than INT64_MAX, so "-9223372036854775808" is accepted
  // while the same digits without the sign are not. Checking the limit after each digit keeps v
  // far from overflowing 128 bits, however long the input.
  const unsigned __int128 limit = neg ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > limit) return std::nullopt;
  }
  if (neg) return static_cast<int64_t>(-static_cast<__int128>(v));
  return static_cast<int64_t>(v);
}

}  // namespace

base::Status Config::Add(std::string_view name, std::string_view version, std::string_view path) {
  auto resolved = utils::ResolvePath(path);
  if (!resolved) return Fail(base::Wrap(resolved.error(), "failed to resolve path"));
  if (!base::IsRegularFile(utils::JoinPath(*resolved, "metadata.yml"))) {
    return Fail(Errorf("template directory missing metadata.yml: {}", *resolved));
  }
  // Versions are compared as text here, so "1.0" and "1.0.0" can both be registered although
  // compareVersions calls them equal. Paths are not compared: one folder may appear under several
  // names.
  for (const auto& e : templates) {
    if (e.name == name && e.version == version) {
      return Fail(Errorf("template {} version {} already registered (path: {})", GoQuote(name),
                         GoQuote(version), e.path));
    }
  }
  templates.push_back(TemplateEntry{std::string(name), std::string(version), *resolved});
  return {};
}

base::Status Config::Remove(std::string_view name, std::string_view version) {
  std::vector<TemplateEntry> kept;
  bool matched = false;
  for (auto& e : templates) {
    if (e.name == name && (version.empty() || e.version == version)) {
      matched = true;
    } else {
      // Copied, not moved: whether anything matches is known only after the loop, and the failure
      // returns must leave templates intact.
      kept.push_back(e);
    }
  }
  if (!matched) {
    if (!version.empty()) {
      return Fail(Errorf("template {} version {} not found in config", GoQuote(name), GoQuote(version)));
    }
    return Fail(Errorf("template {} not found in config", GoQuote(name)));
  }
  templates = std::move(kept);
  return {};
}

std::optional<TemplateEntry> Config::Lookup(std::string_view name, std::string_view version) const {
  if (!version.empty()) {
    for (const auto& e : templates) {
      if (e.name == name && e.version == version) return e;
    }
    return std::nullopt;
  }
  // An empty version asks for the highest one, so with entries "" and "1.0.0" the result is
  // "1.0.0", not the entry without a version. The strict comparison below keeps the earlier entry
  // on a tie, such as "1.0" before "v1.0.0".
  const TemplateEntry* best = nullptr;
  for (const auto& e : templates) {
    if (e.name != name) continue;
    if (best == nullptr || compareVersions(e.version, best->version) > 0) best = &e;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::vector<std::string> Config::Validate() const {
  // Hash sets keep this linear: registries written by scripts can hold
  // hundreds of thousands of entries, and `config show` runs this each time.
  std::unordered_set<std::string> seen_pairs;
  // These views point into the entries' own names, which stay put because templates is not
  // modified here.
  std::unordered_set<std::string_view> names;
  seen_pairs.reserve(templates.size());
  names.reserve(templates.size());
  std::vector<std::string> warnings;
  for (const auto& e : templates) {
    names.insert(e.name);
    // The name's length first, so that no two (name, version) pairs share a key.
    std::string pair = fmt::format("{}:{}{}", e.name.size(), e.name, e.version);
    // Name "a" with version "bc" gives "1:abc", while "ab" with "c" gives "2:abc". Each repeat
    // after the first warns, so three equal entries give two warnings.
    if (!seen_pairs.insert(std::move(pair)).second) {
      warnings.push_back(
          fmt::format("duplicate template entry: {} version {}", GoQuote(e.name), GoQuote(e.version)));
    }
    if (utils::DirExists(e.path)) {
      if (!base::IsRegularFile(utils::JoinPath(e.path, "metadata.yml"))) {
        warnings.push_back(
            fmt::format("template {} (v{}): missing metadata.yml at {}", GoQuote(e.name), e.version, e.path));
      }
    } else {
      warnings.push_back(
          fmt::format("template {} (v{}): path does not exist: {}", GoQuote(e.name), e.version, e.path));
    }
  }
  for (const auto& ref : defaults.templates) {
    auto [name, version] = ParseTemplateRef(ref);
    // Only the name is checked: a default that asks for an unregistered version of a registered
    // template gives no warning.
    if (!names.contains(name)) {
      warnings.push_back(fmt::format("default template {} is not registered", GoQuote(ref)));
    }
  }
  return warnings;
}

std::string ConfigPath() {
  std::string dir = utils::AppConfigDir();
  if (dir.empty()) return "";
  return utils::JoinPath(dir, "config.yaml");
}

std::string ConfigLockPath() {
  std::string path = ConfigPath();
  return path.empty() ? path : path + ".lock";
}

base::Result<FileLock> LockConfig(std::chrono::milliseconds limit) {
  std::string path = ConfigLockPath();
  if (path.empty()) return Fail(base::Error("could not determine config path"));
  // The lock file lives in the application folder, which may not exist yet on a first run.
  if (auto st = utils::EnsureDir(utils::ParentDir(path)); !st) {
    return Fail(base::Wrap(st.error(), "failed to create config directory"));
  }
  auto lock = FileLock::Acquire(path, limit);
  if (!lock) return Fail(base::Wrap(lock.error(), "failed to lock config"));
  return lock;
}

std::string EncodeConfig(const Config& config) { return EncodeYAML(config); }

base::Result<Config> DecodeConfig(std::string_view text) {
  Config config;
  if (auto st = DecodeYAML(text, config); !st) return Fail(st.error());
  // The limits themselves are dropped; the call is made so that a bad duration fails when the file
  // is decoded, not later when a run needs it.
  if (auto limits = config.Timeouts(); !limits) return Fail(limits.error());
  return config;
}

base::Result<std::chrono::milliseconds> ParseTimeout(const TimeoutKey& key, std::string_view text) {
  auto d = base::ParseDuration(text);
  if (!d) return Fail(base::Wrap(d.error(), "timeouts.{}", key.key));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  // Checked after truncation to whole milliseconds: "1500us" becomes 1ms and passes, while "999us"
  // becomes 0 and fails, as do negative durations.
  if (ms.count() < 1) {
    return Fail(Errorf("timeouts.{}: must be at least 1ms, got {}", key.key, GoQuote(text)));
  }
  // A limit far beyond any wait would still have to be added to the clock:
  // at the top of the range that overflows, and every run would fail at once.
  if (ms > kMaxTimeout) return Fail(Errorf("timeouts.{}: must be at most 24h, got {}", key.key, GoQuote(text)));
  return ms;
}

base::Result<base::Timeouts> Config::Timeouts() const {
  base::Timeouts out;
  for (const TimeoutKey& k : kTimeoutKeys) {
    // Each table row pairs a text field with the limit it sets through member pointers. An empty
    // text leaves the default already in out.
    const std::string& text = timeouts.*k.text;
    if (text.empty()) continue;
    auto limit = ParseTimeout(k, text);
    if (!limit) return Fail(limit.error());
    out.*k.limit = *limit;
  }
  return out;
}

base::Result<Config> LoadConfig() {
  std::string path = ConfigPath();
  if (path.empty()) return Config{};
  auto data = base::ReadFile(path);
  if (!data) {
    // Only a missing file counts as an empty registry. If a permission error did too, a later
    // SaveConfig could replace the user's entries with an almost empty list.
    if (base::Is(data.error(), base::ErrNotExist)) return Config{};
    return Fail(base::Wrap(data.error(), "failed to read config"));
  }
  auto config = DecodeConfig(*data);
  if (!config) return Fail(base::Wrap(config.error(), "failed to parse config"));
  return config;
}

base::Status SaveConfig(const Config& config) {
  std::string path = ConfigPath();
  if (path.empty()) return Fail(base::Error("could not determine config path"));
  if (auto st = utils::EnsureDir(utils::ParentDir(path)); !st) {
    return Fail(base::Wrap(st.error(), "failed to create config directory"));
  }
  // Encoding a record of strings cannot fail, so there is no marshal error.
  std::string data = EncodeConfig(config);
  if (auto st = base::WriteFileAtomic(path, data, 0644); !st) {
    return Fail(base::Wrap(st.error(), "failed to write config"));
  }
  return {};
}

std::pair<std::string, std::string> ParseTemplateRef(std::string_view ref) {
  std::string trimmed = base::TrimSpace(ref);
  std::string_view t = trimmed;
  size_t colon = t.rfind(':');
  // "a:b:1.0" splits into "a:b" and "1.0", while ":x" and "x:" stay whole. For empty text rfind
  // finds nothing, so t.size() - 1 is not evaluated.
  if (colon != std::string_view::npos && colon != 0 && colon != t.size() - 1) {
    return {std::string(t.substr(0, colon)), std::string(t.substr(colon + 1))};
  }
  return {std::string(t), ""};
}

std::tuple<int64_t, int64_t, int64_t> parseVersionParts(std::string_view version) {
  if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
  int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? version.find('.') : std::string_view::npos;
    std::string_view piece = version.substr(0, dot);
    parts[i] = atoi64(piece).value_or(0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

int compareVersions(std::string_view a, std::string_view b) {
  auto [a1, a2, a3] = parseVersionParts(a);
  auto [b1, b2, b3] = parseVersionParts(b);
  const int64_t as[3] = {a1, a2, a3};
  const int64_t bs[3] = {b1, b2, b3};
  for (int i = 0; i < 3; ++i) {
    if (as[i] != bs[i]) {
      // The difference of two int64 values may not fit in int64, hence the wider type. Clamping
      // keeps the sign: a difference of 4294967296 simply cast to a 32-bit int would become 0 and
      // read as equal.
      __int128 d = static_cast<__int128>(as[i]) - bs[i];
      if (d > INT_MAX) return INT_MAX;
      if (d < INT_MIN) return INT_MIN;
      return static_cast<int>(d);
    }
  }
  return 0;
}

}  // namespace quillet::store
