#include "testing/pdf.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

#include "testing/subprocess.h"

namespace quillet::testing {
namespace {

// The program's path on PATH, or the bare name (which then fails to run).
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

std::string runTool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), findProgram(tool));
  ProcessResult r = RunProcess(args);
  return r.status == 0 ? r.out : std::string();
}

}  // namespace

std::string PdfInfo(const std::string& pdf) { return runTool("pdfinfo", {pdf}); }

std::string PdfInfoField(const std::string& pdf, const std::string& key) {
  std::string info = PdfInfo(pdf);
  std::string label = key + ":";
  for (size_t at = 0; at < info.size();) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    std::string_view line(info.data() + at, end - at);
    if (line.starts_with(label)) {
      line.remove_prefix(label.size());
      size_t first = line.find_first_not_of(' ');
      return first == std::string_view::npos ? std::string() : std::string(line.substr(first));
    }
    at = end + 1;
  }
  return "";
}

int PdfPages(const std::string& pdf) {
  std::string pages = PdfInfoField(pdf, "Pages");
  if (pages.empty()) return -1;
  char* end = nullptr;
  long n = std::strtol(pages.c_str(), &end, 10);
  return *end == '\0' ? static_cast<int>(n) : -1;
}

std::string PdfText(const std::string& pdf, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.push_back(pdf);
  args.push_back("-");
  return runTool("pdftotext", std::move(args));
}

}  // namespace quillet::testing
