/*
 * Drives whole resume runs through generateAt and compares the result list, the error text and the
 * folders left on disk. Tests that call it build a GenerateSandbox holding templates, a resume and
 * often a fake TeX engine, then pass a fixed clock value so that folder names can be predicted.
 * Later tests call the steps beneath a run directly: choosing templates, preparing the output
 * folder, filling in registry defaults and printing HTML. Environment variables such as PATH,
 * TMPDIR and QUILLET_BROWSER are process-wide state, so a test that changes one does it through a
 * scoped object before the call under test.
 */
#include "src/services/generate_internal.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/time.h"
#include "src/compilers/latex.h"
#include "src/services/generate_test_util.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The run folder's name stops at the minute, so 09:05:30 gives 2025-03-14_09-05. Half a minute
// past leaves room for another run at 09:05:59 that lands in the same folder.
const base::Time kRunTime = base::Time::Date(2025, 3, 14, 9, 5, 30, 0, 0);

// The middle part is the slug of the resume's file name, not of the person's name: "Jane
// Doe-CV.json" becomes jane_doe_cv. The last part follows from kRunTime, so this holds only for
// runs started within that minute.
std::string runDir(const GenerateSandbox& box) { return box.out() + "/jane_doe_cv/2025-03-14_09-05"; }

// template/format/file name, for comparing result lists at a glance.
std::vector<std::string> describe(const std::vector<GenerationResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    // The page count comes last. The expectations below have 0 there for .tex and .docx files and
    // the real count for PDFs, so "a/pdf/Jane_Van_Der_Berg.a.pdf/2" is a two-page PDF.
    out.push_back(r.template_name + "/" + std::string(OutputFormatName(r.output_format)) + "/" +
                  fs::path(r.output_path).filename().string() + "/" + std::to_string(r.page_count));
  }
  return out;
}

// The timeouts are not set here, so they keep their defaults unless the registry or the test
// changes them. An empty list or engine name is how a test leaves that choice to the registry.
GenerateOptions options(const GenerateSandbox& box, std::vector<std::string> names, std::string engine) {
  return {.input_file = box.resume(), .output_dir = box.out(), .template_names = std::move(names),
          .latex_engine = std::move(engine)};
}

TEST(GenerateTest, LaTeXTemplatesInSelectionOrderWithNativeThenPDF) {
  GenerateSandbox box;
  box.AddLaTeX("b");
  box.AddLaTeX("a");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(2));

  // The selection is tidied before it is used: " a " loses its blanks, the second a is dropped,
  // the empty entry is ignored and the rest is sorted. Four entries therefore give two templates,
  // a before b, with two results each.
  auto results = generateAt(options(box, {"b", " a ", "a", ""}, engine), kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_THAT(describe(*results), ElementsAre("a/latex/Jane_Van_Der_Berg.a.tex/0", "a/pdf/Jane_Van_Der_Berg.a.pdf/2",
                                              "b/latex/Jane_Van_Der_Berg.b.tex/0", "b/pdf/Jane_Van_Der_Berg.b.pdf/2"));
  for (const auto& r : *results) {
    EXPECT_EQ(r.template_type, generators::TemplateType::kLaTeX);
    EXPECT_EQ(fs::path(r.output_path).parent_path(), runDir(box));
    EXPECT_TRUE(fs::path(r.output_path).is_absolute());
  }
  std::string tex = testing::ReadFile((*results)[0].output_path);
  // The document keeps the name exactly as the resume spells it, inner blanks included. Only the
  // file name gets the tidied form Jane_Van_Der_Berg.
  EXPECT_THAT(tex, HasSubstr("Jane   van der BERG"));
  EXPECT_THAT(tex, HasSubstr("Acme"));
  EXPECT_EQ(testing::ReadFile((*results)[1].output_path), FakePDF(2));
  struct stat st;
  ASSERT_EQ(::stat((*results)[0].output_path.c_str(), &st), 0);
  // The mask 0077 keeps the group and other bits, and 0044 is read permission for both. A mode of
  // 0644 passes; 0600, the usual mode of a private temporary file, would give 0 and fail.
  EXPECT_EQ(st.st_mode & 0077, 0044) << "files are readable by everyone, writable only by the owner";
  // The debug folders of successful compilations are gone.
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)),
              ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.b.pdf",
                          "Jane_Van_Der_Berg.b.tex"));
}

TEST(GenerateTest, RunsInTheSameMinuteShareTheFolderAndGetSuffixes) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));
  ASSERT_TRUE(generateAt(options(box, {"a"}, engine), kRunTime));
  // 09:05:59 falls in the same minute as kRunTime, so the run finds a.tex and a.pdf already taken
  // and moves both names to the suffix _2.
  auto second = generateAt(options(box, {"a"}, engine), base::Time::Date(2025, 3, 14, 9, 5, 59, 0, 0));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_THAT(describe(*second), ElementsAre("a/latex/Jane_Van_Der_Berg.a_2.tex/0", "a/pdf/Jane_Van_Der_Berg.a_2.pdf/1"));
  auto next_minute = generateAt(options(box, {"a"}, engine), base::Time::Date(2025, 3, 14, 9, 6, 0, 0, 0));
  ASSERT_TRUE(next_minute);
  // Suffixes are counted within one run folder. A minute later the folder is new, so the plain
  // name is free again.
  EXPECT_EQ((*next_minute)[0].output_path, box.out() + "/jane_doe_cv/2025-03-14_09-06/Jane_Van_Der_Berg.a.tex");
}

TEST(GenerateTest, RegistryDefaultsFillWhatTheOptionsLeaveEmpty) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  box.AddLaTeX("b");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(3));
  std::string default_out = box.dir().Join("default-out");
  box.WriteConfig("defaults:\n    templates:\n        - b\n    latex_engine: " + engine + "\n    output_dir: " +
                  default_out + "\n");

  // All three settings are blank, so the template, the engine and the output root must each come
  // from the defaults written above. Template a exists as well, and its absence from the results
  // shows that the default list was used.
  auto results = generateAt(GenerateOptions{.input_file = box.resume(), .output_dir = "", .template_names = {}, .latex_engine = ""}, kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_THAT(describe(*results), ElementsAre("b/latex/Jane_Van_Der_Berg.b.tex/0", "b/pdf/Jane_Van_Der_Berg.b.pdf/3"));
  EXPECT_THAT((*results)[0].output_path, StartsWith(default_out + "/jane_doe_cv/2025-03-14_09-05/"));

  // Options given by the caller win over the registry.
  auto given = generateAt(options(box, {"a"}, engine), kRunTime);
  ASSERT_TRUE(given);
  EXPECT_THAT(describe(*given), ElementsAre("a/latex/Jane_Van_Der_Berg.a.tex/0", "a/pdf/Jane_Van_Der_Berg.a.pdf/3"));
  EXPECT_THAT((*given)[0].output_path, StartsWith(box.out() + "/"));
}

TEST(GenerateTest, WithoutSelectionEveryTemplateRunsInNameOrder) {
  GenerateSandbox box;
  box.AddLaTeX("zeta");
  box.AddDOCX("mid");  // no modern-html to print it with: the Word document alone
  box.AddLaTeX("alpha");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));
  // The run below names no engine, so the fake one has to reach it through the registry. Otherwise
  // the run would look for an installed TeX.
  box.WriteConfig("defaults:\n    latex_engine: " + engine + "\n");

  auto results = generateAt(options(box, {}, ""), kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_THAT(describe(*results),
              ElementsAre("alpha/latex/Jane_Van_Der_Berg.alpha.tex/0", "alpha/pdf/Jane_Van_Der_Berg.alpha.pdf/1",
                          "mid/docx/Jane_Van_Der_Berg.mid.docx/0", "zeta/latex/Jane_Van_Der_Berg.zeta.tex/0",
                          "zeta/pdf/Jane_Van_Der_Berg.zeta.pdf/1"));
  // alpha gives two results, its source and its PDF, so the Word document sits at index 2.
  EXPECT_EQ((*results)[2].template_type, generators::TemplateType::kDOCX);
  // A .docx file is a ZIP archive, and a ZIP entry starts with the letters PK.
  EXPECT_THAT(testing::ReadFile((*results)[2].output_path), StartsWith("PK"));
}

TEST(GenerateTest, WordTemplateWhoseFallbackCannotPrintYieldsTheDocumentAlone) {
  GenerateSandbox box;
  box.AddDOCX("word");
  // A fallback that fails to render leaves the Word document as the only result.
  box.AddTemplate("modern-html", "html", "template.html", "<p>{{ .Nope }</p>");
  box.WriteConfig("templates: []\n");
  auto results = generateAt(options(box, {"word"}, ""), kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_THAT(describe(*results), ElementsAre("word/docx/Jane_Van_Der_Berg.word.docx/0"));
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)), ElementsAre("Jane_Van_Der_Berg.word.docx"));
}

TEST(GenerateTest, LaTeXRunWithoutPDFKeepsTheDebugFolderInTheRunFolder) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  // A class file next to the template, which the source may need when it is compiled. It has to
  // turn up in the debug folder listed below.
  box.dir().WriteFile("assets/templates/a/resume.cls", "% class");
  std::string engine = box.AddFakeEngine("silent-tex", "");

  auto results = generateAt(options(box, {"a"}, engine), kRunTime);
  ASSERT_FALSE(results);
  std::string debug = runDir(box) + "/Jane_Van_Der_Berg.a_debug";
  // The message names two places: the temporary folder where the engine was expected to leave its
  // PDF, and the run folder where the artifacts ended up. Only the first has a random part, hence
  // the [^/]+ in the pattern, which must match the whole message.
  EXPECT_THAT(results.error().message(),
              ::testing::MatchesRegex("failed to compile template a to PDF: expected PDF was not generated at " +
                                      box.tmp() + "/resume-debug-[^/]+/Jane_Van_Der_Berg\\.a\\.pdf \\(debug artifacts: " +
                                      debug + "\\)"));
  // The source stays, and the debug folder holds what the engine was given.
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)),
              ElementsAre("Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.a_debug"));
  // The template folder's files were copied in beside the source.
  EXPECT_THAT(GenerateSandbox::Files(debug),
              ElementsAre("Jane_Van_Der_Berg.a.tex", "metadata.yml", "resume.cls", "template.tex"));
  // The debug folder is moved, not just copied: once it is in the run folder, the temporary folder
  // is empty again.
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());

  // A second failure in the same minute keeps its own artifacts beside the first.
  auto again = generateAt(options(box, {"a"}, engine), kRunTime);
  // The failed run left a.tex behind, so this one takes _2 for its source. The debug folder must
  // carry the same number, or the two failures could not be told apart.
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message(), ::testing::EndsWith("(debug artifacts: " + runDir(box) +
                                                           "/Jane_Van_Der_Berg.a_2_debug)"));
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)),
              ElementsAre("Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.a_2.tex", "Jane_Van_Der_Berg.a_2_debug",
                          "Jane_Van_Der_Berg.a_debug"));
  // The source, its debug folder and the job inside share one suffix.
  EXPECT_THAT(GenerateSandbox::Files(runDir(box) + "/Jane_Van_Der_Berg.a_2_debug"),
              ::testing::Contains("Jane_Van_Der_Berg.a_2.tex"));
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
}

// Failed runs leave sources without PDFs; a later run in the same minute
// still writes its source and its PDF under one suffix.
TEST(GenerateTest, SourceAndPDFShareTheirSuffixAfterFailedRuns) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  std::string silent = box.AddFakeEngine("silent-tex", "");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));
  // Each failing run uses up one source name without making a PDF: first a.tex, then a_2.tex.
  ASSERT_FALSE(generateAt(options(box, {"a"}, silent), kRunTime));
  ASSERT_FALSE(generateAt(options(box, {"a"}, silent), kRunTime));
  // A PDF left by hand under the next suffix is not overwritten either.
  box.dir().WriteFile(fs::path(runDir(box)).lexically_relative(box.dir().path()).string() + "/Jane_Van_Der_Berg.a_3.pdf",
                      "mine");
  auto results = generateAt(options(box, {"a"}, engine), kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  // Suffix 3 is free for the .tex file but taken for the PDF. A suffix counts as free only when
  // both names are, so the pair moves on to 4. Picking each name separately would give a_3.tex
  // beside a_4.pdf.
  EXPECT_THAT(describe(*results), ElementsAre("a/latex/Jane_Van_Der_Berg.a_4.tex/0", "a/pdf/Jane_Van_Der_Berg.a_4.pdf/1"));
  EXPECT_EQ(testing::ReadFile(runDir(box) + "/Jane_Van_Der_Berg.a_3.pdf"), "mine");
}

TEST(GenerateTest, BrowserFailureKeepsThePageInTheDebugFolder) {
  struct Case {
    std::string format;
    std::string file;
    std::string want_prefix;
  };
  // Both formats end in the same browser failure, but the Markdown path words its message
  // differently, so each row has its own prefix.
  const std::vector<Case> cases = {
      {"html", "template.html", "failed to compile template t to PDF: failed to launch browser"},
      {"markdown", "template.md", "failed to compile Markdown template t to PDF: failed to launch browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    GenerateSandbox box;
    // The browser is pointed at a path that does not exist, so the launch fails at once, whether
    // or not the machine has a real browser.
    testing::ScopedEnv browser("QUILLET_BROWSER", box.dir().Join("no-such-browser"));
    box.AddTemplate("t", c.format, c.file, "Mail {{ .Contact.Email }}\n");
    auto results = generateAt(options(box, {"t"}, ""), kRunTime);
    ASSERT_FALSE(results);
    std::string debug = runDir(box) + "/Jane_Van_Der_Berg.t_debug";
    EXPECT_THAT(results.error().message(), StartsWith(c.want_prefix));
    EXPECT_THAT(results.error().message(), ::testing::EndsWith(" (debug artifacts: " + debug + ")"));
    // Told apart by its identity, not by its text.
    EXPECT_TRUE(base::Is(results.error(), ErrBrowserConversion));
    // The file is .html for the Markdown template too, because the debug folder keeps the page
    // meant for the browser, after conversion.
    EXPECT_THAT(GenerateSandbox::Files(debug), ElementsAre("Jane_Van_Der_Berg.t.html"));
    // The address comes from the resume, so finding it proves that the kept page is the filled-in
    // one and not the raw template.
    EXPECT_THAT(testing::ReadFile(debug + "/Jane_Van_Der_Berg.t.html"), HasSubstr("jane@example.com"));
    // A failed print must not leave a file under the PDF's final name, where it could pass for a
    // finished document.
    EXPECT_FALSE(fs::exists(runDir(box) + "/Jane_Van_Der_Berg.t.pdf"));
  }
}

TEST(GenerateTest, NoTeXEngineFailsWithTheDetectionError) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  // With PATH reduced to this one folder, detection finds no engine even on a machine with TeX
  // installed. The setting has to last through both the direct detection and the run.
  testing::ScopedEnv path("PATH", box.dir().Join("empty-bin"));
  auto detection = compilers::NewAutoLaTeXCompiler(base::Logger::Discard());
  ASSERT_FALSE(detection);

  auto results = generateAt(options(box, {"a"}, ""), kRunTime);
  ASSERT_FALSE(results);
  // The expected text is built from the error that detection itself returned, so rewording that
  // error does not break this test. What is pinned is that the run passes it on whole, between its
  // own prefix and the debug folder's path.
  EXPECT_EQ(results.error().message(), "failed to compile template a to PDF: " + detection.error().message() +
                                           " (debug artifacts: " + runDir(box) + "/Jane_Van_Der_Berg.a_debug)");
  EXPECT_TRUE(fs::is_regular_file(runDir(box) + "/Jane_Van_Der_Berg.a.tex"));
}

TEST(GenerateTest, TemporaryFolderOnAnotherFileSystem) {
  // /dev/shm is a tmpfs, so the PDF and a failed run's debug folder cross
  // file systems on their way into the run folder.
  if (!fs::is_directory("/dev/shm")) GTEST_FAIL() << "/dev/shm is needed for a second file system";
  GenerateSandbox box;
  testing::TempDir shm_holder;  // only to get a unique name
  std::string shm = "/dev/shm/" + shm_holder.path().filename().string();
  fs::create_directories(shm);
  // Set after the sandbox is built, so it replaces the temporary folder for both runs below while
  // the output folder stays where it was. A plain rename fails between two file systems, so files
  // have to be copied across.
  testing::ScopedEnv tmp("TMPDIR", shm);
  box.AddLaTeX("a");
  box.AddLaTeX("b");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));
  std::string silent = box.AddFakeEngine("silent-tex", "");

  auto ok = generateAt(options(box, {"a"}, engine), kRunTime);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testing::ReadFile((*ok)[1].output_path), FakePDF(1));
  auto failed = generateAt(options(box, {"b"}, silent), kRunTime);
  ASSERT_FALSE(failed);
  EXPECT_THAT(GenerateSandbox::Files(runDir(box) + "/Jane_Van_Der_Berg.b_debug"),
              ElementsAre("Jane_Van_Der_Berg.b.tex", "metadata.yml", "template.tex"));
  // Copying leaves the original in place, unlike a rename, so this checks that the originals were
  // deleted afterwards.
  EXPECT_THAT(GenerateSandbox::Entries(shm), ElementsAre());
  // This folder lies outside the sandbox and the holder's own folder, so it is removed by hand.
  fs::remove_all(shm);
}

TEST(GenerateTest, HostileNamesStayInsideTheRunFolder) {
  GenerateSandbox box;
  // The contact's name becomes part of every output file name. Used as it stands, "../../etc"
  // would climb out of the run folder.
  box.dir().WriteFile("in/evil.json", R"({"contact": {"name": "../../etc", "email": "e@example.com"},
    "experience": {"positions": []}, "education": {"institutions": []}, "skills": {"categories": []}})");
  // The template is still selected as t, while its last argument, "../../x/y", is what shows up in
  // the file names below.
  box.AddTemplate("t", "latex", "template.tex", std::string(kSandboxLaTeX), "../../x/y");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));

  auto results = generateAt({.input_file = box.dir().Join("in/evil.json"), .output_dir = box.out(),
                             .template_names = {"t"}, .latex_engine = engine},
                            kRunTime);
  ASSERT_TRUE(results) << results.error().message();
  // The folder is named after the input file evil.json, so the contact's name has no say in it.
  std::string run = box.out() + "/evil/2025-03-14_09-05";
  ASSERT_EQ(results->size(), 2u);
  for (const auto& r : *results) EXPECT_EQ(fs::path(r.output_path).parent_path(), run) << r.output_path;
  // Nor can it make hidden files.
  EXPECT_THAT(GenerateSandbox::Entries(run), ElementsAre("_.._etc..._.._x_y.pdf", "_.._etc..._.._x_y.tex"));

  // The same holds for the debug folder of a failed compilation.
  std::string silent = box.AddFakeEngine("silent-tex", "");
  ASSERT_FALSE(generateAt({.input_file = box.dir().Join("in/evil.json"), .output_dir = box.out(),
                           .template_names = {"t"}, .latex_engine = silent},
                          kRunTime));
  // The successful run above already took the plain name, so this failure gets _2, and its debug
  // folder follows suit.
  EXPECT_TRUE(fs::is_directory(run + "/_.._etc..._.._x_y_2_debug"));
  EXPECT_THAT(GenerateSandbox::Entries(box.out()), ElementsAre("evil"));
}

TEST(GenerateTest, RefusedInputsAndFailingTemplates) {
  struct Case {
    std::string name;
    std::string input;  // relative to the sandbox
    std::string input_text;
    std::vector<std::string> templates;
    std::string output_dir;  // relative to the sandbox
    std::string want_prefix;
  };
  // Each row fails at a particular stage, and the prefix says which. The output row puts the
  // folder beneath the resume file itself, where no directory can be made.
  const std::vector<Case> cases = {
      {"not JSON", "in/bad.json", "not json", {"good"}, "out", "error loading resume data: failed to parse JSON: "},
      {"missing file", "in/missing.json", "", {"good"}, "out", "file does not exist: "},
      {"folder as the file", "in/folder.json", "", {"good"}, "out", "input is a folder, not a resume file: "},
      {"output under a file", "in/Jane Doe-CV.json", "", {"good"}, "in/Jane Doe-CV.json/out",
       "error creating output directory: "},
      {"unknown template", "in/Jane Doe-CV.json", "", {"nope"}, "out",
       "failed to resolve templates: failed to load template nope: "},
      {"template that does not parse", "in/Jane Doe-CV.json", "", {"unparsable"}, "out",
       "failed to generate LaTeX with template unparsable: failed to parse LaTeX template: "},
      {"template that fails to execute", "in/Jane Doe-CV.json", "", {"failing"}, "out",
       "failed to generate LaTeX with template failing: failed to execute LaTeX template: "},
      {"markdown template that does not parse", "in/Jane Doe-CV.json", "", {"md"}, "out",
       "failed to generate Markdown with template md: failed to parse Markdown template: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateSandbox box;
    box.AddLaTeX("good");
    box.AddLaTeX("unparsable", "{{ .Contact.Name ");
    box.AddLaTeX("failing", "{{ .Contact.Nope.Deeper }}");
    box.AddTemplate("md", "markdown", "template.md", "{{ end }}");
    // A row without text writes nothing, so in/missing.json really is missing and the other rows
    // use the resume the sandbox supplies.
    if (!c.input_text.empty()) box.dir().WriteFile(c.input, c.input_text);
    if (c.name == "folder as the file") fs::create_directories(box.dir().Join(c.input));
    // Taken after the row's own setup and before the run, so any file that appears later is the
    // run's doing.
    std::vector<std::string> before = GenerateSandbox::Files(box.root());

    // The engine's path does not exist, but none of the expected messages mentions it: every row
    // has to fail before a compilation is reported.
    auto results = generateAt({.input_file = box.dir().Join(c.input), .output_dir = box.dir().Join(c.output_dir),
                               .template_names = c.templates, .latex_engine = "/nonexistent/engine"},
                              kRunTime);
    ASSERT_FALSE(results);
    EXPECT_THAT(results.error().message(), StartsWith(c.want_prefix));
    // Nothing but an empty run folder may appear.
    EXPECT_EQ(GenerateSandbox::Files(box.root()), before);
  }
}

TEST(GenerateTest, NoTemplatesAnywhere) {
  GenerateSandbox box;
  auto results = generateAt(options(box, {}, ""), kRunTime);
  ASSERT_FALSE(results);
  EXPECT_THAT(results.error().message(), StartsWith("failed to resolve templates: failed to list templates: "));
  // With no template to run, the failure comes before the output root is created, so not even an
  // empty folder is left.
  EXPECT_FALSE(fs::exists(box.out()));
}

TEST(GenerateTest, FailingTemplateEndsTheRunAndKeepsEarlierFiles) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  box.AddLaTeX("b", "{{ .Contact.Name ");
  box.AddLaTeX("c");
  std::string engine = box.AddFakeEngine("fake-tex", FakePDF(1));
  // The names are given backwards but handled as a, b, c. So a is finished, b fails to parse, and
  // c leaves no files although its template is sound.
  auto results = generateAt(options(box, {"c", "b", "a"}, engine), kRunTime);
  ASSERT_FALSE(results);
  EXPECT_THAT(results.error().message(), StartsWith("failed to generate LaTeX with template b: "));
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)), ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex"));
}

// "auto" means detection; an engine that writes DVI is refused before the
// run folder exists; one that cannot start is a TeX run failure that comes
// back (for the command layer to end the process with) after the run has
// kept its debug folder.
TEST(GenerateTest, EngineChoices) {
  struct Case {
    std::string name;
    std::string engine;
    std::string want;  // empty: the run succeeds
    // Also used below to expect a TeX run failure: of the failing rows, only the engine that
    // cannot start gets as far as a run folder, and only it carries that kind of error.
    bool run_folder;   // whether the run folder is made
  };
  const std::vector<Case> cases = {
      {"auto detects", "auto", "", true},
      {"AUTO with blanks detects", " AUTO ", "", true},
      {"latex writes DVI", "latex",
       "LaTeX engine \"latex\" writes DVI, not PDF; use one of: xelatex", false},
      {"a DVI engine by path", "/usr/bin/uplatex",
       "LaTeX engine \"/usr/bin/uplatex\" writes DVI, not PDF; use one of: xelatex", false},
      {"an engine that cannot start", "no-such-tex",
       "failed to compile template a to PDF: LaTeX compilation failed with no-such-tex: exec: \"no-such-tex\": "
       "executable file not found in $PATH", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateSandbox box;
    box.AddLaTeX("a");
    // Detection finds this stand-in first; latex is there but never picked.
    std::string engine = box.AddFakeEngine("xelatex", FakePDF(1));
    box.AddFakeEngine("latex", FakePDF(1));
    // The fake engines' folder comes first so that they win over installed ones. The system
    // folders stay on the path for the tools that shell scripts call.
    testing::ScopedEnv path("PATH", fs::path(engine).parent_path().string() + ":/usr/bin:/bin");
    auto results = generateAt(options(box, {"a"}, c.engine), kRunTime);
    EXPECT_EQ(fs::exists(runDir(box)), c.run_folder);
    if (c.want.empty()) {
      ASSERT_TRUE(results) << results.error().message();
      EXPECT_THAT(describe(*results), ElementsAre("a/latex/Jane_Van_Der_Berg.a.tex/0", "a/pdf/Jane_Van_Der_Berg.a.pdf/1"));
      continue;
    }
    ASSERT_FALSE(results);
    EXPECT_THAT(results.error().message(), StartsWith(c.want));
    // Refusing a DVI engine is an error about a setting, not a failed TeX run, so the lookup must
    // return null there.
    EXPECT_EQ(compilers::FindTeXRunFailure(results.error()) != nullptr, c.run_folder);
    EXPECT_FALSE(base::Is(results.error(), ErrBrowserConversion));
    if (c.run_folder) {
      EXPECT_THAT(GenerateSandbox::Entries(runDir(box)),
                  ElementsAre("Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.a_debug"));
      EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
    }
  }
}

// A TeX engine that never finishes is stopped at the run's limit, with what
// it started; the error says what timed out, the debug folder is kept and no
// PDF name is left taken.
TEST(GenerateTest, TeXEngineThatNeverFinishesTimesOut) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  // The script starts a sleep in the background, writes that process's id to a file named after
  // itself plus ".helper", and waits. Stopping only the shell would leave the sleep running for up
  // to five minutes, which is what the test looks for at its end.
  std::string engine = box.dir().WriteFile("bin/hanging-tex", "#!/bin/sh\nsleep 300 &\necho $! > \"$0.helper\"\nwait\n");
  ::chmod(engine.c_str(), 0755);
  GenerateOptions opts = options(box, {"a"}, engine);
  // Short enough to keep the test quick, yet the script must have started and written its helper's
  // id by then, since that file is read below.
  opts.timeouts.tex = std::chrono::milliseconds(400);
  auto results = generateAt(opts, kRunTime);
  ASSERT_FALSE(results);
  EXPECT_THAT(results.error().message(),
              StartsWith("failed to compile template a to PDF: LaTeX engine " + engine +
                         " timed out after 400ms (the time limit of one TeX run)"));
  EXPECT_THAT(results.error().message(),
              ::testing::EndsWith("(debug artifacts: " + runDir(box) + "/Jane_Van_Der_Berg.a_debug)"));
  EXPECT_NE(compilers::FindTeXRunFailure(results.error()), nullptr);
  // No .pdf entry is listed: the name set aside for the output is given back when the run times
  // out.
  EXPECT_THAT(GenerateSandbox::Entries(runDir(box)), ElementsAre("Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.a_debug"));
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
  pid_t helper = std::stoi(testing::ReadFile(engine + ".helper"));
  // A process that has been killed may take a moment to disappear, so this asks whether it ends
  // instead of looking once.
  EXPECT_TRUE(testing::ProcessEnds(helper)) << "the engine's helper " << helper << " still runs";
}

TEST(LoadSelectedTemplatesTest, GivenReferencesKeepTheirOrderAndRepeats) {
  GenerateSandbox box;
  box.AddLaTeX("b");
  box.AddLaTeX("a");
  // Unlike generateAt, this step neither sorts nor removes repeats. A caller that wants each
  // template once has to tidy the list first.
  auto got = LoadSelectedTemplates({"b", "a", "b"});
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> names;
  for (const auto& t : *got) names.push_back(t.name);
  EXPECT_THAT(names, ElementsAre("b", "a", "b"));

  // One bad reference fails the whole call, although a exists, and the message repeats the
  // reference in full, version included.
  auto missing = LoadSelectedTemplates({"a", "gone:1.0"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("failed to load template gone:1.0: "));
}

TEST(LoadSelectedTemplatesTest, ListingIsSortedByNameAcrossRegistryAndFolder) {
  GenerateSandbox box;
  box.AddLaTeX("m");
  box.AddLaTeX("B");
  // A registered template comes first in the catalogue's own listing.
  box.dir().WriteFile("elsewhere/zz/metadata.yml", "format: latex\n");
  box.dir().WriteFile("elsewhere/zz/template.tex", "x");
  // Two registry entries share one folder. Both appear in the listing under their registered
  // names, so the name comes from the entry and not from the folder.
  box.WriteConfig("templates:\n    - name: zz\n      version: 1.0.0\n      path: " + box.dir().Join("elsewhere/zz") +
                  "\n    - name: a\n      version: 1.0.0\n      path: " + box.dir().Join("elsewhere/zz") + "\n");
  auto got = LoadSelectedTemplates({});
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> names;
  for (const auto& t : *got) names.push_back(t.name);
  // The order is by byte value, not alphabetical: capital B (66) comes before small a (97).
  EXPECT_THAT(names, ElementsAre("B", "a", "m", "zz"));
}

TEST(PrepareOutputDirTest, BlankRootIsTheWorkingFolder) {
  testing::TempDir dir;
  testing::ScopedCwd cwd(dir.path());
  // The resume's path only supplies the slug here; the file does not exist. Its name is
  // lowercased, with the blank and the dash turned into underscores, while the person's name gets
  // capitals and a single underscore for the double blank.
  auto out = prepareOutputDir("  \t", "~/cv/Jane Doe-CV.json", "jane  van der BERG", kRunTime);
  ASSERT_TRUE(out) << out.error().message();
  // The working folder is reported with symbolic links resolved, so the expected path must be
  // resolved too, or the test would fail where the temporary folder is reached through a link.
  EXPECT_EQ(out->run_dir, fs::canonical(dir.path()).string() + "/jane_doe_cv/2025-03-14_09-05");
  EXPECT_EQ(out->base_name, "Jane_Van_Der_Berg");
  EXPECT_TRUE(fs::is_directory(out->run_dir));
}

TEST(PrepareOutputDirTest, Errors) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  auto under_file = prepareOutputDir(file + "/out", "r.json", "A", kRunTime);
  ASSERT_FALSE(under_file);
  EXPECT_THAT(under_file.error().message(), StartsWith("error creating output directory: "));

  // The input slug's folder is taken by a file: the run folder cannot be made.
  dir.WriteFile("out/r", "x");
  // The output root already exists, so the first step passes. The failure comes one level down,
  // where the slug r is a file, and it has its own message.
  auto run_blocked = prepareOutputDir(dir.Join("out"), "r.json", "A", kRunTime);
  ASSERT_FALSE(run_blocked);
  EXPECT_THAT(run_blocked.error().message(), StartsWith("error creating run output directory: "));

  // Without HOME the "~" cannot be expanded. That has to be an error, since otherwise a folder
  // literally named "~" might be created.
  testing::ScopedEnv home("HOME", std::nullopt);
  auto no_home = prepareOutputDir("~/out", "r.json", "A", kRunTime);
  ASSERT_FALSE(no_home);
  EXPECT_THAT(no_home.error().message(), StartsWith("error resolving output directory: "));
}

TEST(ApplyConfigDefaultsTest, UnreadableRegistryChangesNothing) {
  GenerateSandbox box;
  // The list is never closed, so this is not valid YAML. The call below reports nothing, and the
  // caller sees only that its options are unchanged.
  box.WriteConfig("defaults: [not, a, record\n");
  GenerateOptions opts;
  applyConfigDefaults(opts);
  EXPECT_TRUE(opts.template_names.empty());
  EXPECT_TRUE(opts.latex_engine.empty());
  EXPECT_TRUE(opts.output_dir.empty());

  box.WriteConfig("defaults:\n    templates: [x, y]\n    latex_engine: lualatex\n    output_dir: /o\n");
  // The same options object is used again: its fields are still empty, so the readable registry
  // can now fill them. The new values also show that the file is read afresh on each call.
  applyConfigDefaults(opts);
  EXPECT_THAT(opts.template_names, ElementsAre("x", "y"));
  EXPECT_EQ(opts.latex_engine, "lualatex");
  EXPECT_EQ(opts.output_dir, "/o");
}

TEST(ApplyConfigDefaultsTest, TimeoutsComeFromTheRegistryUnlessGiven) {
  GenerateSandbox box;
  box.WriteConfig("timeouts:\n    tex: 90s\n    page_settle: 500ms\n    browser_start: 2m\n");
  GenerateOptions opts;
  opts.timeouts.browser_start = std::chrono::seconds(3);  // given by the caller: kept
  applyConfigDefaults(opts);
  // A default-constructed set gives the built-in limits, so the checks on keys absent from the
  // registry hold even if those numbers change.
  const base::Timeouts defaults;
  EXPECT_EQ(opts.timeouts.tex, std::chrono::seconds(90));
  EXPECT_EQ(opts.timeouts.page_settle, std::chrono::milliseconds(500));
  EXPECT_EQ(opts.timeouts.browser_start, std::chrono::seconds(3));
  EXPECT_EQ(opts.timeouts.page_load, defaults.page_load);
  EXPECT_EQ(opts.timeouts.print, defaults.print);
  EXPECT_EQ(opts.timeouts.ai_request, defaults.ai_request);

  // A value that is not a duration makes the registry unreadable: nothing
  // of it is taken.
  box.WriteConfig("defaults:\n    latex_engine: lualatex\ntimeouts:\n    tex: soon\n");
  GenerateOptions bad;
  applyConfigDefaults(bad);
  EXPECT_EQ(bad.timeouts.tex, defaults.tex);
  // The engine entry is well formed and comes first in the file, yet it is not taken either: the
  // registry is applied whole or not at all.
  EXPECT_TRUE(bad.latex_engine.empty());
}

TEST(CompileHTMLToPDFTest, KeepsTheHTMLInTheDebugFolderAndReportsTheBrowserFailure) {
  testing::TempDir dir;
  testing::ScopedEnv browser("QUILLET_BROWSER", dir.Join("no-such-browser"));
  // The last argument is the debug folder, here the test's own folder. The page's name there comes
  // from the PDF's, with only the final extension replaced: Jane.t.pdf gives Jane.t.html.
  auto st = CompileHTMLToPDF(base::Logger::Discard(), "<p>hi</p>", dir.Join("out/Jane.t.pdf"), dir.path().string());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("failed to launch browser"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "Jane.t.html"), "<p>hi</p>");
  // Neither the PDF nor the file it would have been written into is left.
  EXPECT_THAT(GenerateSandbox::Entries(dir.Join("out")), ElementsAre());
}

}  // namespace
}  // namespace quillet::services
