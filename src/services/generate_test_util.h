// A sandbox for generation runs in tests: its own templates folder, registry
// folder, temporary folder and resume file, so that nothing the machine has
// installed takes part and nothing is written outside it.
#ifndef QUILLET_SRC_SERVICES_GENERATE_TEST_UTIL_H_
#define QUILLET_SRC_SERVICES_GENERATE_TEST_UTIL_H_

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace quillet::services {

inline constexpr std::string_view kSandboxResume = R"({
  "contact": {"name": "Jane   van der BERG", "email": "jane@example.com"},
  "summary": "Builds reliable tools & writes clear documentation.",
  "experience": {"positions": [{"company": "Acme", "title": "Engineer",
                                "dates": {"start": "2020-01", "end": "2023-06"},
                                "highlights": ["Shipped the thing"]}]},
  "education": {"institutions": [{"institution": "Uni", "degree": {"name": "BSc"},
                                  "dates": {"start": "2014", "end": "2018"}}]},
  "skills": {"categories": [{"category": "Languages", "items": ["C++", "Go"]}]}
})";

// A LaTeX document that needs nothing beyond the base classes.
inline constexpr std::string_view kSandboxLaTeX =
    "\\documentclass{article}\n\\begin{document}\n"
    "{{ .Contact.Name }}\n\n{{ range .Experience.Positions }}{{ .Company }} {{ end }}\n"
    "\\end{document}\n";

class GenerateSandbox {
 public:
  GenerateSandbox()
      : assets_env_("RESUME_TEMPLATES_DIR", dir_.Join("assets")),
        config_env_("XDG_CONFIG_HOME", dir_.Join("config")),
        tmp_env_("TMPDIR", dir_.Join("tmp")) {
    std::filesystem::create_directories(dir_.path() / "assets" / "templates");
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_directories(dir_.path() / "tmp");
    resume_ = dir_.WriteFile("in/Jane Doe-CV.json", kSandboxResume);
    std::filesystem::create_directories(dir_.path() / "hidden" / "modern-html");
    WriteConfig("");
  }

  const testing::TempDir& dir() const { return dir_; }
  std::string root() const { return dir_.path().string(); }
  const std::string& resume() const { return resume_; }
  std::string out() const { return dir_.Join("out"); }
  std::string tmp() const { return dir_.Join("tmp"); }

  // A template folder assets/templates/<folder> with metadata.yml and its file.
  std::string AddTemplate(std::string_view folder, std::string_view format, std::string_view file,
                          std::string_view source, std::string_view name = "") const {
    std::string rel = "assets/templates/" + std::string(folder);
    std::string meta = "format: " + std::string(format) + "\n";
    if (!name.empty()) meta += "name: \"" + std::string(name) + "\"\n";
    dir_.WriteFile(rel + "/metadata.yml", meta);
    dir_.WriteFile(rel + "/" + std::string(file), source);
    return dir_.Join(rel);
  }

  std::string AddLaTeX(std::string_view folder, std::string_view source = kSandboxLaTeX) const {
    return AddTemplate(folder, "latex", "template.tex", source);
  }

  std::string AddMarkdown(std::string_view folder) const {
    return AddTemplate(folder, "markdown", "template.md",
                       "# {{ .Contact.Name }}\n\n{{ range .Experience.Positions }}- {{ .Company }}\n{{ end }}");
  }

  // A Word template with a one-file package scaffold.
  std::string AddDOCX(std::string_view folder) const {
    std::string path = AddTemplate(folder, "docx", "template.xml", "<w:document>{{ .Contact.Name }}</w:document>");
    dir_.WriteFile("assets/templates/" + std::string(folder) + "/docx_scaffold/[Content_Types].xml", "<Types/>");
    return path;
  }

  // An executable that stands in for a TeX engine: run in the working
  // folder with "-interaction=nonstopmode <file.tex>", it writes the PDF
  // `pdf` (or nothing when empty) beside the source.
  std::string AddFakeEngine(std::string_view name, std::string_view pdf) const {
    std::string script = "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n";
    if (!pdf.empty()) script += "printf '%s' '" + std::string(pdf) + "' > \"$base.pdf\"\n";
    script += "exit 0\n";
    std::string path = dir_.WriteFile("bin/" + std::string(name), script);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Writes the registry. Unless `yaml` lists templates itself, it also
  // registers modern-html to an empty folder: lookups by name fall back to
  // the folders above the working folder and the test binary, where the
  // bundled templates live, and a registry entry whose folder exists hides
  // them. Tests that want a modern-html of their own pass "templates: []".
  void WriteConfig(std::string_view yaml) const {
    std::string text(yaml);
    if (text.find("templates:\n    -") == std::string::npos && text.find("templates: []") == std::string::npos) {
      text += "templates:\n    - name: modern-html\n      path: " + dir_.Join("hidden/modern-html") + "\n";
    }
    dir_.WriteFile("config/quillet/config.yaml", text);
  }

  // Every regular file below `dir`, relative to it, sorted.
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Entries directly in `dir`.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv assets_env_;
  testing::ScopedEnv config_env_;
  testing::ScopedEnv tmp_env_;
  std::string resume_;
};

// A PDF body with `pages` page objects, as far as page counting looks.
inline std::string FakePDF(int pages) {
  std::string out = "%PDF-1.4 ";
  for (int i = 0; i < pages; ++i) out += "<< /Type /Page >> ";
  return out + "%%EOF";
}

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_GENERATE_TEST_UTIL_H_
