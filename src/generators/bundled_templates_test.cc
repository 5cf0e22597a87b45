// The templates shipped in templates/: each loads through the catalogue with
// complete metadata, and the LaTeX, Markdown and Word ones render the
// example resumes and resumes full of special characters, with every piece
// of user text escaped, every section with content in the resume's order
// and nothing for empty sections.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "src/base/log.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/catalogue.h"
#include "src/generators/generator.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

using bundled::LoadResume;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// Finds templates through asset search from the repository, with a
// registry of its own that is empty.
class BundledTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RepoRoot is just the current working directory, so a run started elsewhere would fail in
    // every Load with a less helpful message. A fatal failure in SetUp also keeps the test body
    // from running.
    ASSERT_TRUE(std::filesystem::is_directory(bundled::RepoRoot() / "templates"))
        << "run from the repository's root folder (ctest does)";
  }

  base::Result<Template> Load(std::string_view name) { return LoadTemplate(name); }

  // Markdown text with its backslash escapes removed, for finding plain values.
  static std::string Unescaped(const Template& t, std::string text) {
    // In LaTeX a backslash starts a command and in Word text it is an ordinary character, so both
    // are returned unchanged.
    if (t.type != TemplateType::kMarkdown) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // Drops the backslash and keeps whatever follows it, so `\.NET` becomes `.NET` and an
      // escaped backslash `\\` becomes a single one. The bound check leaves a lone backslash at
      // the very end of the text in place.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }

  // The rendered document; for a Word template, its word/document.xml.
  std::string Render(const Template& t, const TemplateData& data) {
    Generator gen(logger_);
    // Word output is a zip package rather than text, so it takes a separate generator call and is
    // unpacked before a test can search it.
    if (t.type == TemplateType::kDOCX) {
      auto pkg = gen.GenerateDOCXWithTemplate(t, data);
      EXPECT_TRUE(pkg) << t.name << ": " << pkg.error().message();
      // ASSERT macros need a function that returns void, so this helper records the failure with
      // EXPECT and returns an empty string by hand. The caller's own searches then fail as well,
      // but nothing dereferences a missing result.
      if (!pkg) return "";
      auto entries = ZipEntries(*pkg);
      EXPECT_FALSE(entries.empty());
      if (entries.empty()) return "";
      // The document part has to be the last entry, because the next line takes the text from the
      // back of the list. WordScaffoldHasEveryPackagePart pins the same order.
      EXPECT_EQ(entries.back().first, "word/document.xml");
      return entries.back().second;
    }
    auto out = gen.GenerateWithTemplate(t, data);
    EXPECT_TRUE(out) << t.name << ": " << out.error().message();
    return out ? *out : "";
  }

  // Unpacks a zip held in memory into pairs of entry name and content, in archive order. That
  // order is kept because the callers depend on it. The reader is freed on both ways out.
  static std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
      ADD_FAILURE() << "not a zip: " << archive_error_string(a);
      archive_read_free(a);
      return out;
    }
    archive_entry* e;
    // Any status other than ARCHIVE_OK ends the loop, the normal end of the archive included. The
    // entry belongs to the reader, which reuses it for the next header, so it is not freed here.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      std::string body;
      char buf[8192];
      // Signed, because archive_read_data returns zero at the end of an entry and a negative value
      // on an error; both must end the inner loop.
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
      // The name is copied into the pair's string now, since the pointer is only good until the
      // reader moves on to the next entry.
      out.emplace_back(archive_entry_pathname(e), std::move(body));
    }
    archive_read_free(a);
    return out;
  }

  // Declared before xdg_, whose initializer uses this folder's path. Members are built in
  // declaration order and destroyed in reverse, so the folder also outlives the variable that
  // points to it.
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  // Names the folder that contains templates/, not templates/ itself, because the lookup appends
  // that part.
  ScopedEnv assets_{"RESUME_TEMPLATES_DIR", bundled::RepoRoot().string()};
  base::Logger logger_ = base::Logger::Discard();
};

// Checks each template by name and then the listing as a whole. The two differ on failure: Load
// returns the error, while the listing leaves out a folder that does not load, which would show up
// here as a missing name.
TEST_F(BundledTemplatesTest, EachLoadsWithCompleteMetadata) {
  const std::vector<std::pair<std::string, TemplateType>> cases = {
      {"modern-html", TemplateType::kHTML},   {"classic-html", TemplateType::kHTML},
      {"modern-latex", TemplateType::kLaTeX}, {"modern-markdown", TemplateType::kMarkdown},
      {"modern-docx", TemplateType::kDOCX},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    auto t = Load(name);
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->type, type);
    // The metadata names itself rather than relying on the folder name.
    EXPECT_EQ(t->config.name, name);
    // The title shown to people has to differ from the identifier used to load the template.
    EXPECT_NE(t->display_name, name);
    EXPECT_FALSE(t->display_name.empty());
    EXPECT_FALSE(t->description.empty());
    EXPECT_FALSE(t->author.empty());
    EXPECT_FALSE(t->tags.empty());
    // LoadTemplate sets a version only from a registry entry, so an empty one shows that the
    // template came from the asset folder.
    EXPECT_EQ(t->version, "");
  }
  // With an empty registry the result is the asset folder alone, sorted by folder name in byte
  // order. The comparison is exact, so a new template under templates/ has to be added to the list
  // below.
  auto all = ListTemplates();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& t : *all) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"classic-html", "modern-docx", "modern-html", "modern-latex",
                                             "modern-markdown"}));
}

TEST_F(BundledTemplatesTest, WordScaffoldHasEveryPackagePart) {
  auto t = Load("modern-docx");
  ASSERT_TRUE(t) << t.error().message();
  auto data = LoadResume("minimal");
  Generator gen(logger_);
  auto pkg = gen.GenerateDOCXWithTemplate(*t, data.data);
  ASSERT_TRUE(pkg) << pkg.error().message();
  std::vector<std::string> names;
  std::string styles;
  for (const auto& [name, body] : ZipEntries(*pkg)) {
    names.push_back(name);
    if (name == "word/styles.xml") styles = body;
  }
  // The first page's footer (empty) is part of the scaffold; the footer of
  // the others names the person, and the styles follow the fit step, so the
  // template renders them.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                             "docProps/core.xml", "word/_rels/document.xml.rels",
                                             "word/fontTable.xml", "word/footer2.xml", "word/numbering.xml",
                                             "word/settings.xml", "word/footer1.xml", "word/styles.xml",
                                             "word/document.xml"}));
  for (const char* style : {"w:styleId=\"Title\"", "w:styleId=\"Heading1\"", "w:styleId=\"Heading2\"",
                            "w:styleId=\"ListBullet\"", "<w:numId w:val=\"1\"/>"}) {
    EXPECT_NE(styles.find(style), std::string::npos) << style;
  }
}

// Every piece of user text of special.json, as each format must write it.
struct EscapeCase {
  std::string template_name;
  std::vector<std::string> present;  // escaped forms
  std::vector<std::string> absent;   // raw forms that would break the document
};

TEST_F(BundledTemplatesTest, SpecialCharactersAreEscaped) {
  const std::vector<EscapeCase> cases = {
      {"modern-latex",
       {R"(Zoë O'Brien \& "Sons" <Ltd> \#1)", R"(Smith \& Wesson <R\&D> \#7)",
        R"(Engineer\_II \{Lead\} \textasciitilde{} \textasciicircum{} \textbackslash{} \$)",
        R"(Cut costs by 40\% \& raised NPS \#1)", R"(Owned \textbackslash{}LaTeX\{\} \& <html> pipelines)",
        R"(Université "Libre" \& <École> \#3)", R"(Best <Thesis> \& Prize)", R"(3.9 \& up / 4.3 <max>)",
        R"(Lang \& <Core>)", R"(\{json\}, \textasciitilde{}/dotfiles, a\textasciicircum{}b, back\textbackslash{}slash)",
        R"(Cert\_A \& <B>)", R"(English \& <Scots>)", R"(\$HOME \& \textasciitilde{}/bin \#tags)",
        R"(Work \& <Experience>)", R"(Zürich, Schweiz \& <CH> (Remote))"},
       {"Smith & Wesson", "40% &", "Engineer_II", "{json}", " $HOME"}},
      // A backslash only where Markdown could read syntax: "<" that could
      // open HTML, "&" that could start an entity, emphasis and link marks;
      // quotes, "#" inside a line, "." and "-" inside words stay as typed.
      {"modern-markdown",
       {R"(# Zoë O'Brien & "Sons" \<Ltd> #1)", R"(Smith & Wesson \<R\&D> #7)", R"(Engineer_II {Lead} ~ ^ \ $)",
        R"(- Cut costs by 40% & raised NPS #1)", R"(\*starred\* \_underscored\_ \[bracketed\])",
        R"(C# & .NET (5.0))", R"(\[not a link\](x) \| pipe \`code\` + plus - minus ! bang)",
        R"(\<script>alert('x')\</script>)", R"(## Work & \<Experience>)", R"(Université "Libre" & \<École> #3)",
        R"(**Lang & \<Core>:** C++, C#, Objective-C, R_lang, 100%)"},
       {"\" <Ltd>", "$dollar <script>", "[not a link](x)", "&#39;", "&amp;", "\\.", "\\-"}},
      {"modern-docx",
       {"Zoë O&#39;Brien &amp; &#34;Sons&#34; &lt;Ltd&gt; #1", "Smith &amp; Wesson &lt;R&amp;D&gt; #7",
        "Cut costs by 40% &amp; raised NPS #1", "Owned \\LaTeX{} &amp; &lt;html&gt; pipelines",
        "Université &#34;Libre&#34; &amp; &lt;École&gt; #3", "Lang &amp; &lt;Core&gt;",
        "Work &amp; &lt;Experience&gt;", "https://example.com/a_b?x=1&amp;y=%20z#frag",
        "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
       {"<Ltd>", "<script>", "Smith & Wesson", "R&D"}},
  };
  auto data = LoadResume("special");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_name);
    auto t = Load(c.template_name);
    ASSERT_TRUE(t) << t.error().message();
    std::string out = Render(*t, data.data);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << "missing: " << p;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << "unescaped: " << a;
  }
}

// Text that only one section of resume.json holds, per section key.
const std::vector<std::pair<std::string, std::string>>& SectionMarkers() {
  // Each marker has to be unique in the whole document. The order check takes the first hit, so an
  // earlier mention elsewhere would give a wrong position, and the absence check would find it in
  // a section that was kept.
  static const std::vector<std::pair<std::string, std::string>> m = {
      {"summary", "nine years of experience"}, {"experience", "Northwind Payments"},
      {"projects", "pgshard"},                 {"education", "Laval"},
      {"skills", "Infrastructure"},            {"certifications", "Kubernetes Administrator"},
      {"languages", "Spanish"},
  };
  return m;
}

TEST_F(BundledTemplatesTest, SectionsFollowTheResumeOrder) {
  // The first order holds all seven sections, the second only three, so that both the sequence and
  // the leaving out are covered.
  const std::vector<std::vector<std::string>> orders = {
      {"languages", "certifications", "skills", "education", "projects", "experience", "summary"},
      {"education", "summary", "skills"},  // sections left out are not printed
  };
  for (const char* name : {"modern-latex", "modern-markdown", "modern-docx"}) {
    auto t = Load(name);
    ASSERT_TRUE(t) << t.error().message();
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(name) + " with " + std::to_string(order.size()) + " sections");
      // Loaded again for every order, because the section order is fixed when the template data is
      // built.
      auto data = LoadResume("resume", order);
      std::string out = Render(*t, data.data);
      size_t last = 0;
      for (const auto& key : order) {
        for (const auto& [k, marker] : SectionMarkers()) {
          if (k != key) continue;
          size_t at = out.find(marker);
          // Fatal, because npos is larger than any real position: it would pass the comparison
          // below, be stored in last, and make every later section look out of order.
          ASSERT_NE(at, std::string::npos) << key;
          // Strictly greater, so each marker must start after the one before. For the second order
          // that means "Laval", then "nine years of experience", then "Infrastructure".
          EXPECT_GT(at, last) << key << " out of order";
          last = at;
        }
      }
      for (const auto& [k, marker] : SectionMarkers()) {
        // With the full order this finds nothing to check. With the short one it covers
        // experience, projects, certifications and languages.
        if (std::find(order.begin(), order.end(), k) == order.end()) {
          EXPECT_EQ(out.find(marker), std::string::npos) << k << " printed though not in the order";
        }
      }
    }
  }
}

TEST_F(BundledTemplatesTest, EmptySectionsLeaveNoHeadings) {
  // minimal.json holds a name and an e-mail address, and the three sections
  // the format always writes, empty.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"modern-latex", {"\\qlsection"}},
      {"modern-markdown", {"## "}},
      {"modern-docx", {"Heading1", "Heading2", "ListBullet"}},
  };
  // The Word strings are style names. Their definitions are in styles.xml, which Render does not
  // return, so a hit means that a paragraph of the document uses the style.
  auto data = LoadResume("minimal");
  for (const auto& [name, headings] : cases) {
    SCOPED_TRACE(name);
    auto t = Load(name);
    ASSERT_TRUE(t) << t.error().message();
    // Markdown output puts a backslash before dots, so the e-mail address is found only after
    // unescaping.
    std::string out = Unescaped(*t, Render(*t, data.data));
    EXPECT_NE(out.find("Jordan Smith"), std::string::npos);
    EXPECT_NE(out.find("jordan.smith@example.com"), std::string::npos);
    for (const auto& h : headings) {
      // The LaTeX preamble defines \qlsection; only its uses count.
      size_t from = name == "modern-latex" ? out.find("\\begin{document}") : 0;
      // In Markdown "## " also matches inside "### ", so deeper headings are caught too, while the
      // single "# " of the name is not.
      EXPECT_EQ(out.find(h, from), std::string::npos) << h;
    }
  }
}

TEST_F(BundledTemplatesTest, EveryFieldOfTheExampleIsPrinted) {
  // Values of resume.json that only a template which reads the field can print.
  const std::vector<std::string> common = {
      "P.Eng.", "514", "github.com/amelie-example", "Staff Software Engineer", "Contract", "Boston, MA",
      "Reporting to the VP of Engineering", "Own the technical roadmap", "Apache Flink", "Mar 2021",
      "Present", "Remote", "Ledger Kata", "Rust", "Distributed systems", "3.9 / 4.3", "NSERC Canada",
      "Master", "Low", "Supervised by Prof", "publications.example.org/thesis/2016-lefevre",
      "Research in distributed transaction processing", "Reduced cross", "Cloud Native Computing Foundation",
      "ID LF", "Jun 2022", "Intermediate", "vailable upon request", "Open Source", "Professional Experience",
  };
  // No order is passed, so the sections come in the resume's own order.
  auto data = LoadResume("resume");
  for (const char* name : {"modern-latex", "modern-markdown", "modern-docx"}) {
    SCOPED_TRACE(name);
    auto t = Load(name);
    ASSERT_TRUE(t) << t.error().message();
    // Unescaping lets one list serve all three formats: "P.Eng." is written `P\.Eng\.` in
    // Markdown.
    std::string out = Unescaped(*t, Render(*t, data.data));
    // Some values are fragments on purpose of matching: "vailable upon request" accepts a capital
    // or a small first letter.
    for (const auto& v : common) EXPECT_NE(out.find(v), std::string::npos) << v;
  }
}

}  // namespace
}  // namespace quillet::generators
