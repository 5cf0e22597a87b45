#include "src/services/naming.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/utils/paths.h"

namespace quillet::services {

std::string replacePathSeparators(std::string s) {
  for (char& c : s) {
    if (c == '/' || c == '\0') c = '_';
  }
  return s;
}

std::string sanitizeNameComponent(std::string_view value) {
  std::string lower = base::ToLower(value);
  std::string out;
  for (char c : lower) {
    if (c == ' ' || c == '-') c = '_';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out.push_back(c);
  }
  return out;
}

std::string GenerateFilenameSlug(std::string_view input_path) {
  std::string_view name = input_path;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string slug = sanitizeNameComponent(name);
  return slug.empty() ? "resume" : slug;
}

std::string toProperCase(std::string_view word) {
  if (word.empty()) return "";
  std::string lower = base::ToLower(word);
  auto [r, n] = base::DecodeRune(lower);
  if (r == base::kRuneError && n == 1) return lower;
  std::string first;
  base::AppendRune(first, r);
  return base::ToUpper(first) + lower.substr(n);
}

std::string GenerateOutputBaseName(std::string_view contact_name) {
  std::vector<std::string> words = base::Fields(contact_name);
  if (words.empty()) return "Resume";
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back('_');
    out += toProperCase(words[i]);
  }
  return replacePathSeparators(std::move(out));
}

std::string GenerateRunDir(std::string_view base_dir, const base::Time& local_time) {
  base::CivilTime c = local_time.Civil();
  return utils::JoinPath(base_dir, fmt::format("{:04d}-{:02d}-{:02d}_{:02d}-{:02d}", c.year, c.month, c.day,
                                               c.hour, c.minute));
}

base::Result<std::string> EnsureUniqueOutputPath(std::string_view run_dir, std::string_view desired_base,
                                                 std::string_view template_name, std::string_view extension) {
  std::string base_name = replacePathSeparators(base::TrimSpace(desired_base));
  std::string tmpl = replacePathSeparators(base::TrimSpace(template_name));
  if (base_name.empty()) base_name = "Resume";
  if (tmpl.empty()) tmpl = "template";
  std::string ext(extension);
  if (ext.empty()) ext = ".pdf";
  if (ext.front() != '.') ext.insert(ext.begin(), '.');
  std::string candidate = base_name + "." + tmpl;
  std::string first = utils::JoinPath(run_dir, candidate + ext);
  if (!utils::FileExists(first)) return first;
  for (int n = 2; n <= 9999; ++n) {
    std::string path = utils::JoinPath(run_dir, fmt::format("{}_{}{}", candidate, n, ext));
    if (!utils::FileExists(path)) return path;
  }
  return base::Fail(base::Errorf("failed to find unique output filename in {}", run_dir));
}

std::vector<std::string> sanitizeTemplateNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& n : names) {
    std::string t = base::TrimSpace(n);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillet::services
