/*
 * Runs Generator from template files in a temporary folder through to the finished output, and
 * checks the text, the package entries or the error message. The fixture's resume has an ampersand
 * in its names, so missing or doubled escaping shows up in the results. Word tests lay out a
 * docx_scaffold folder beside the template, read the package back with libarchive and compare
 * entries in stored order. Error messages are matched by prefix or in full, so a change of wording
 * in the generator has to be repeated here.
 */
#include "src/generators/generator.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/base/json_codec.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

using quillet::testing::TempDir;

class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::UnmarshalJSON(R"({"contact":{"name":"Smith & Sons","email":"a@b"},
        "experience":{"positions":[{"company":"A&B","title":"Eng","dates":{"start":"2021-02"}}]}})",
                                    resume_));
    data_ = NewTemplateData(resume_, std::nullopt);
  }

  // Writes the source under tpl/ and describes it as a template. A second call with the same file
  // name puts new source at the same path, which lets a test change template.xml and keep the
  // scaffold beside it.
  Template make(TemplateType type, std::string_view file, std::string_view source) {
    Template t;
    t.name = "t";
    t.type = type;
    t.path = dir_.WriteFile(std::string("tpl/") + std::string(file), source);
    return t;
  }

  // gen_ keeps a reference to this logger. Members are built in the order of declaration and
  // destroyed in reverse, so the logger has to stay above it.
  base::Logger logger_ = base::Logger::Discard();
  Generator gen_{logger_};
  TempDir dir_;
  resume::Resume resume_;
  TemplateData data_;
};

TEST_F(GeneratorTest, LaTeXAndMarkdownRender) {
  // Plain-text templates escape nothing by themselves: the same field comes out raw, and escaped
  // only where the template calls escape.
  auto latex = gen_.GenerateWithTemplate(make(TemplateType::kLaTeX, "t.tex", "{{.Contact.Name}}/{{escape .Contact.Name}}"),
                                         data_);
  ASSERT_TRUE(latex) << latex.error().message();
  EXPECT_EQ(*latex, "Smith & Sons/Smith \\& Sons");
  auto md = gen_.GenerateWithTemplate(make(TemplateType::kMarkdown, "t.md", "# {{.Resume.Contact.Name}}"), data_);
  ASSERT_TRUE(md);
  EXPECT_EQ(*md, "# Smith & Sons");
}

TEST_F(GeneratorTest, HTMLEscapesByContext) {
  // No escape call is needed here: the ampersand is escaped both in the attribute and in the text.
  // Markup marked by safeHTML passes through unchanged.
  auto html = gen_.GenerateWithTemplate(
      make(TemplateType::kHTML, "t.html",
           "<p title=\"{{.Contact.Name}}\">{{.Contact.Name}}</p>{{safeHTML \"<b>ok</b>\"}}"
           "<a href=\"{{.Contact.Email}}\">x</a>"),
      data_);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(*html, "<p title=\"Smith &amp; Sons\">Smith &amp; Sons</p><b>ok</b><a href=\"a@b\">x</a>");
  // The source ends inside an open attribute value. Parse accepts this and the error comes from
  // execution, as the expected prefix shows.
  auto bad = gen_.GenerateWithTemplate(make(TemplateType::kHTML, "b.html", "<a href=\"{{if .Summary}}x{{end}}"),
                                       data_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("failed to execute HTML template: html/template:resume:", 0), 0u)
      << bad.error().message();
}

TEST_F(GeneratorTest, Errors) {
  // The file exists and can be read, so it is the type that is refused.
  auto docx = gen_.GenerateWithTemplate(make(TemplateType::kDOCX, "template.xml", "x"), data_);
  ASSERT_FALSE(docx);
  EXPECT_EQ(docx.error().message(), "DOCX templates produce binary output; use GenerateDOCXWithTemplate instead");

  Template missing;
  missing.name = "m";
  missing.type = TemplateType::kLaTeX;
  // Join only builds a path here; no file is written to it, so the read fails before any
  // rendering.
  missing.path = dir_.Join("none.tex");
  EXPECT_EQ(gen_.GenerateWithTemplate(missing, data_).error().message().rfind("failed to read template: open ", 0), 0u);

  // An unknown function stops the parser, while the unknown field below is found only when the
  // template runs. The 1 in both prefixes is the line within the template.
  auto parse = gen_.GenerateWithTemplate(make(TemplateType::kMarkdown, "p.md", "{{nope .}}"), data_);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message().rfind("failed to parse Markdown template: template: markdown:1:", 0), 0u)
      << parse.error().message();
  auto exec = gen_.GenerateWithTemplate(make(TemplateType::kLaTeX, "e.tex", "{{.Nope}}"), data_);
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().message().rfind("failed to execute LaTeX template: template: latex:1:", 0), 0u)
      << exec.error().message();
}

// Returns each entry's name and content in the order stored. ASSERT macros need a function that
// returns void, so a buffer that cannot be opened is recorded with ADD_FAILURE and gives an empty
// list.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The reader works on the caller's buffer in place, so bytes has to stay alive until the reader
  // is freed.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    ADD_FAILURE() << "not a zip";
    archive_read_free(a);
    return entries;
  }
  archive_entry* e;
  // A warning still leaves a usable header, so reading goes on; the end of the archive or a harder
  // error ends the loop.
  for (int r; (r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
    std::string content;
    char buf[4096];
    // The count is signed: 0 marks the end of the entry and a negative value an error, and both
    // stop the inner loop.
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
    // The entry belongs to the reader and is reused for the next header, so its path is copied
    // into a string now.
    entries.emplace_back(archive_entry_pathname(e), content);
  }
  archive_read_free(a);
  return entries;
}

// Parts the template defines by their names replace the scaffold's files of
// those names or follow them; the core properties describe the resume
// unless the template writes its own; a scaffold without core properties
// gets none.
TEST_F(GeneratorTest, DOCXTemplatePartsAndCoreProperties) {
  dir_.WriteFile("tpl/docx_scaffold/[Content_Types].xml", "<Types/>");
  dir_.WriteFile("tpl/docx_scaffold/docProps/core.xml", "<placeholder/>");
  dir_.WriteFile("tpl/docx_scaffold/word/footer1.xml", "<scaffold/>");
  // Two of the definitions count as parts. The others fail one condition each: "run" has no
  // folder, "/abs.xml" is absolute, and "word/notes.txt" has the wrong ending.
  Template t = make(TemplateType::kDOCX, "template.xml",
                    "<doc/>{{define \"word/footer1.xml\"}}<ftr>{{escape .Contact.Name}}</ftr>{{end}}"
                    "{{define \"word/footer9.xml\"}}<extra/>{{end}}{{define \"run\"}}not a part{{end}}"
                    "{{define \"/abs.xml\"}}no{{end}}{{define \"word/notes.txt\"}}no{{end}}");
  auto bytes = gen_.GenerateDOCXWithTemplate(t, data_);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto entries = zipEntries(*bytes);
  std::vector<std::string> names;
  for (const auto& [n, body] : entries) names.push_back(n);
  // The first three are the scaffold's files in byte order, replaced or not. footer9 has no
  // scaffold file, so it follows them, and the document closes the package.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "docProps/core.xml", "word/footer1.xml",
                                             "word/footer9.xml", "word/document.xml"}));
  EXPECT_EQ(entries[2].second, "<ftr>Smith &amp; Sons</ftr>");
  EXPECT_EQ(entries[3].second, "<extra/>");
  const std::string& core = entries[1].second;
  // Title, creator and subject come from the name and job title in SetUp, with the ampersand
  // escaped for XML.
  EXPECT_NE(core.find("<dc:title>Smith &amp; Sons \u2013 Resume</dc:title>"), std::string::npos) << core;
  EXPECT_NE(core.find("<dc:creator>Smith &amp; Sons</dc:creator>"), std::string::npos);
  EXPECT_NE(core.find("<dc:subject>Eng</dc:subject>"), std::string::npos);
  EXPECT_EQ(core.find("cp:keywords"), std::string::npos);  // no skills

  // The template's own core properties win.
  Template own = make(TemplateType::kDOCX, "template.xml",
                      "<doc/>{{define \"docProps/core.xml\"}}<mine/>{{end}}");
  auto mine = zipEntries(*gen_.GenerateDOCXWithTemplate(own, data_));
  // This template defines no footer, so the scaffold's own is packed again. core.xml counts once
  // although both scaffold and template supply it.
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[1].first, "docProps/core.xml");
  EXPECT_EQ(mine[1].second, "<mine/>");

  // A part that fails names itself.
  Template broken = make(TemplateType::kDOCX, "template.xml", "<doc/>{{define \"word/footer1.xml\"}}{{.Nope}}{{end}}");
  // The unknown field sits inside the definition, so the main document renders and the error
  // arises in the part.
  auto failed = gen_.GenerateDOCXWithTemplate(broken, data_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("failed to execute DOCX template word/footer1.xml: ", 0), 0u)
      << failed.error().message();

  // A separate folder is needed because the scaffold under tpl/ already holds core properties.
  dir_.WriteFile("plain/docx_scaffold/word/styles.xml", "<w:styles/>");
  dir_.WriteFile("plain/template.xml", "<doc/>");
  Template plain;
  plain.name = "plain";
  plain.type = TemplateType::kDOCX;
  plain.path = dir_.Join("plain/template.xml");
  auto bare = zipEntries(*gen_.GenerateDOCXWithTemplate(plain, data_));
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].first, "word/styles.xml");
  EXPECT_EQ(bare[1].first, "word/document.xml");
}

TEST_F(GeneratorTest, DOCXPackageHoldsScaffoldThenDocument) {
  dir_.WriteFile("tpl/docx_scaffold/[Content_Types].xml", "<Types/>");
  dir_.WriteFile("tpl/docx_scaffold/_rels/.rels", "<Relationships/>");
  dir_.WriteFile("tpl/docx_scaffold/word/styles.xml", "<w:styles/>");
  // expTitleLine returns plain text, so its result is passed through escape before it goes into
  // the XML.
  Template t = make(TemplateType::kDOCX, "template.xml",
                    "<w:t>{{escape .Contact.Name}}</w:t>{{range .Experience.Positions}}<w:t>{{escape (expTitleLine "
                    ".)}}</w:t>{{end}}");
  auto bytes = gen_.GenerateDOCXWithTemplate(t, data_);
  ASSERT_TRUE(bytes) << bytes.error().message();

  std::vector<std::pair<std::string, std::string>> entries;
  // Reads the package as zipEntries does, except that a failed open ends the test at once.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_memory(a, bytes->data(), bytes->size()), ARCHIVE_OK);
  archive_entry* e;
  for (int r; (r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
    std::string content;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
    entries.emplace_back(archive_entry_pathname(e), content);
  }
  archive_read_free(a);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].first, "[Content_Types].xml");
  // A name with a leading dot is packed too; the walk leaves out just "." and "..".
  EXPECT_EQ(entries[1].first, "_rels/.rels");
  EXPECT_EQ(entries[2].first, "word/styles.xml");
  EXPECT_EQ(entries[3].first, "word/document.xml");
  // The position has no end date, so its range runs to Present.
  EXPECT_EQ(entries[3].second, "<w:t>Smith &amp; Sons</w:t><w:t>Eng \u2014 Feb 2021 \u2013 Present</w:t>");

  // No docx_scaffold folder stands beside this template. The source itself renders, so the failure
  // comes from opening the scaffold.
  dir_.WriteFile("bare/template.xml", "x");
  Template bare;
  bare.name = "bare";
  bare.type = TemplateType::kDOCX;
  bare.path = dir_.Join("bare/template.xml");
  auto no_scaffold = gen_.GenerateDOCXWithTemplate(bare, data_);
  ASSERT_FALSE(no_scaffold);
  EXPECT_EQ(no_scaffold.error().message().rfind("failed to write scaffold files: open ", 0), 0u)
      << no_scaffold.error().message();
}

// A link in the scaffold, to a file or to a folder, would carry files from
// anywhere on the machine into the package.
TEST_F(GeneratorTest, DOCXScaffoldLinksMustStayInsideTheTemplate) {
  dir_.WriteFile("elsewhere/secret.txt", "secret");
  // The first round links to a single file and the second to a whole folder; the first letter of
  // the link tells them apart. Each round has its own template folder, so the first link cannot
  // cause the second failure.
  for (const char* link : {"word/secret.xml", "linked-dir"}) {
    std::string tpl = std::string("tpl-") + (link[0] == 'w' ? "file" : "dir");
    dir_.WriteFile(tpl + "/docx_scaffold/[Content_Types].xml", "<Types/>");
    // The link's parent folder has to exist before the link can be created in it.
    std::filesystem::create_directories(dir_.Join(tpl + "/docx_scaffold/word"));
    std::string target = link[0] == 'w' ? dir_.Join("elsewhere/secret.txt") : dir_.Join("elsewhere");
    std::filesystem::create_symlink(target, dir_.Join(tpl + "/docx_scaffold/" + link));
    Template t;
    t.name = tpl;
    t.type = TemplateType::kDOCX;
    t.path = dir_.WriteFile(tpl + "/template.xml", "<w:t/>");
    auto bytes = gen_.GenerateDOCXWithTemplate(t, data_);
    ASSERT_FALSE(bytes) << link;
    // For the folder link the message names the file inside it, since the walk goes through the
    // link and the check is made file by file.
    std::string file = link[0] == 'w' ? "docx_scaffold/word/secret.xml" : "docx_scaffold/linked-dir/secret.txt";
    EXPECT_EQ(bytes.error().message(), "failed to write scaffold files: template file " + file +
                                           " is outside the template folder " + dir_.Join(tpl))
        << link;
  }
}

}  // namespace
}  // namespace quillet::generators
