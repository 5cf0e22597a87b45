/*
 * Drives a generation session, its file watch and the watch loop against a sandbox holding a
 * resume, templates and shell scripts that stand in for a TeX engine. A typical test opens a
 * session, renders, edits an input on disk and renders again through the same session. Comparing
 * the two renders separates what the session carries over (run folder, base name, template
 * indices) from what it reads afresh (resume and template files). The helpers at the top turn
 * results into plain strings and make edits the way an editor does, so the order of edits and
 * renders in a test matters.
 */
#include "src/services/session.h"

#include "src/compilers/latex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/services/generate_test_util.h"
#include "src/services/session_watch.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Flattens results to "template/format/filename" strings, such as "a/pdf/Jane_Van_Der_Berg.a.pdf".
// The folder part of the path is dropped, so expectations do not depend on where the sandbox lies,
// while the order of the results is kept and therefore tested too.
std::vector<std::string> names(const std::vector<GenerationResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    out.push_back(r.template_name + "/" + std::string(OutputFormatName(r.output_format)) + "/" +
                  fs::path(r.output_path).filename().string());
  }
  return out;
}

// A save as editors make one: written beside, renamed over.
void save(const std::string& path, std::string_view text) {
  // The temporary name sits in the same folder as the target, which keeps the rename within one
  // file system.
  std::string tmp = path + ".saving";
  {
    // The inner block closes the stream, and so flushes it, before the rename; otherwise a watcher
    // or render could pick up a file that is still short.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, path);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed stat the
// zeroed struct makes the result 0 and the test goes on, already marked as failed.
ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Swaps the name inside the sandbox resume. The searched text must match it exactly, three spaces
// included: if it were not found, replace would get npos as its position and throw.
std::string resumeNamed(std::string_view name) {
  std::string r(kSandboxResume);
  r.replace(r.find("Jane   van der BERG"), std::string_view("Jane   van der BERG").size(), name);
  return r;
}

// An empty template list selects all templates in the sandbox, as the first test shows by getting
// both of its two. The tests that pass an empty engine do not compile any LaTeX.
GenerateOptions options(const GenerateSandbox& box, std::vector<std::string> templates, std::string engine) {
  GenerateOptions o;
  o.input_file = box.resume();
  o.output_dir = box.out();
  o.template_names = std::move(templates);
  o.latex_engine = std::move(engine);
  return o;
}

// Records a failure and returns null when Open fails, so callers check the pointer with
// ASSERT_TRUE before they use it.
std::unique_ptr<GenerationSession> open(GenerateOptions o) {
  auto s = GenerationSession::Open(std::move(o));
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// A stand-in TeX engine that writes a PDF holding the source's text, or
// nothing while the file `fail_flag` exists.
std::string switchableEngine(const GenerateSandbox& box, const std::string& fail_flag) {
  // The script takes the source path as its second argument and writes the PDF into its working
  // directory: "x.tex" gives "x.pdf". With the flag file present it exits 0 without a PDF, so the
  // failure is a missing output and not a bad exit status. The flag is looked up on each run,
  // which lets a test switch the outcome while the session stays open.
  std::string path = box.dir().WriteFile(
      "bin/fake-tex", "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n[ -e '" + fail_flag +
                     "' ] && exit 0\n{ printf '%%PDF-1.4 << /Type /Page >> '; cat \"$2\"; } > \"$base.pdf\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(GenerationSessionTest, EveryRenderReplacesTheSameNamesWholeAndKeepsTheBaseName) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  box.AddDOCX("w");
  auto session = open(options(box, {}, box.AddFakeEngine("fake-tex", FakePDF(1))));
  ASSERT_TRUE(session);
  const std::string run = session->runDir();
  EXPECT_THAT(run, StartsWith(box.out() + "/jane_doe_cv/"));

  auto first = session->Render();
  ASSERT_TRUE(first) << first.error().message();
  // Two templates give three results, because a LaTeX template yields its source and its PDF. The
  // name "Jane   van der BERG" becomes "Jane_Van_Der_Berg" in the files.
  const std::vector<std::string> want = {"a/latex/Jane_Van_Der_Berg.a.tex", "a/pdf/Jane_Van_Der_Berg.a.pdf",
                                         "w/docx/Jane_Van_Der_Berg.w.docx"};
  EXPECT_EQ(names(*first), want);
  const std::string tex = run + "/Jane_Van_Der_Berg.a.tex";
  // Both the inode and an open descriptor are taken before the second render. Holding the
  // descriptor also keeps the old inode from being freed and its number reused, so the later
  // inequality cannot fail by chance.
  const ino_t before = inode(tex);
  int old_fd = ::open(tex.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  // The new name must show up in the contents but not in the file names, which were settled by the
  // earlier resume.
  save(box.resume(), resumeNamed("Zoë Quux"));
  auto second = session->Render();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(names(*second), want) << "the base name stays, no suffixes";
  EXPECT_THAT(testing::ReadFile(tex), HasSubstr("Zoë Quux"));
  // Replaced by a rename: a reader holding the old file still reads it whole.
  EXPECT_NE(inode(tex), before);
  char buf[4096];
  // Reads from offset 0 through the descriptor opened before the second render; had the file been
  // truncated and rewritten in place, the new name would be found here.
  ssize_t n = ::pread(old_fd, buf, sizeof buf, 0);
  ::close(old_fd);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(buf, static_cast<size_t>(n)), HasSubstr("Jane   van der BERG"));
  // Nothing else in the run folder: no hidden render folders, no _2 files.
  EXPECT_THAT(GenerateSandbox::Entries(run), ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex",
                                                         "Jane_Van_Der_Berg.w.docx"));
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), IsEmpty());
}

TEST(GenerationSessionTest, RendersOnlyTheTemplatesAskedAndReadsTemplatesAgain) {
  GenerateSandbox box;
  std::string folder = box.AddLaTeX("a");
  box.AddDOCX("w");
  // The templates are asked for as w, a but the session holds a at index 0 and w at index 1. The
  // indices passed to Render below follow the session's order, not the order of the request.
  auto session = open(options(box, {"w", "a"}, box.AddFakeEngine("fake-tex", FakePDF(1))));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->templates().size(), 2u);
  EXPECT_EQ(session->templates()[0].name, "a");
  ASSERT_TRUE(session->Render());
  const std::string tex = session->runDir() + "/Jane_Van_Der_Berg.a.tex";
  const ino_t tex_before = inode(tex);

  // Rendering index 1 alone must leave a's file untouched; an unchanged inode shows that it was
  // not replaced even by identical text.
  auto only_w = session->Render({1});
  ASSERT_TRUE(only_w) << only_w.error().message();
  EXPECT_THAT(names(*only_w), ElementsAre("w/docx/Jane_Van_Der_Berg.w.docx"));
  EXPECT_EQ(inode(tex), tex_before);

  // The template changes on disk after the session was opened and has rendered once, so finding
  // EDITED in the output proves that the template file is read again.
  save(folder + "/template.tex", "\\documentclass{article}\\begin{document}EDITED {{ .Contact.Email }}\\end{document}");
  auto only_a = session->Render({0});
  ASSERT_TRUE(only_a) << only_a.error().message();
  EXPECT_THAT(names(*only_a), ElementsAre("a/latex/Jane_Van_Der_Berg.a.tex", "a/pdf/Jane_Van_Der_Berg.a.pdf"));
  EXPECT_THAT(testing::ReadFile(tex), HasSubstr("EDITED jane@example.com"));
}

TEST(GenerationSessionTest, ABadEditIsAnErrorThatKeepsTheFilesAndTheNextGoodEditRecovers) {
  GenerateSandbox box;
  std::string folder = box.AddLaTeX("a");
  auto session = open(options(box, {"a"}, box.AddFakeEngine("fake-tex", FakePDF(1))));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Render());
  const std::string tex = session->runDir() + "/Jane_Van_Der_Berg.a.tex";
  const std::string good = testing::ReadFile(tex);

  // JSON cut off in the middle, so the render fails while loading the resume, before the template
  // matters.
  save(box.resume(), "{ \"contact\": ");
  auto bad_resume = session->Render();
  ASSERT_FALSE(bad_resume);
  EXPECT_THAT(bad_resume.error().message(), StartsWith("error loading resume data"));
  // The template is broken and the resume mended before the next render, which leaves the template
  // as the sole fault and makes the expected message unambiguous.
  save(folder + "/template.tex", "{{ .Contact.Name ");
  save(box.resume(), std::string(kSandboxResume));
  auto bad_template = session->Render();
  ASSERT_FALSE(bad_template);
  EXPECT_THAT(bad_template.error().message(), StartsWith("failed to generate LaTeX with template a: "));
  EXPECT_EQ(testing::ReadFile(tex), good) << "a render error writes nothing";

  // Only the template still needs mending here. The listing afterwards shows that the two failures
  // left nothing behind in the run folder.
  save(folder + "/template.tex", std::string(kSandboxLaTeX));
  auto fixed = session->Render();
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_THAT(GenerateSandbox::Entries(session->runDir()),
              ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex"));
}

TEST(GenerationSessionTest, AFailedCompilationLeavesOneDebugFolderThatASuccessRemoves) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  const std::string flag = box.dir().Join("fail");
  box.dir().WriteFile("fail", "");
  auto session = open(options(box, {"a"}, switchableEngine(box, flag)));
  ASSERT_TRUE(session);
  const std::string debug = session->runDir() + "/Jane_Van_Der_Berg.a_debug";
  // Two failures in a row must report the same debug path. The .tex file stays beside the debug
  // folder although the compilation failed, and no numbered second folder appears.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = session->Render();
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), HasSubstr("(debug artifacts: " + debug + ")"));
    EXPECT_TRUE(fs::is_directory(debug));
    EXPECT_THAT(GenerateSandbox::Entries(session->runDir()),
                ElementsAre("Jane_Van_Der_Berg.a.tex", "Jane_Van_Der_Berg.a_debug"))
        << "a second failure replaces the first one's folder";
  }
  // The same session and engine script now succeed, and that success must delete the debug folder
  // as well as add the PDF.
  fs::remove(flag);
  auto ok = session->Render();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_THAT(GenerateSandbox::Entries(session->runDir()),
              ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex"));
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), IsEmpty());
}

// A session is often opened on the file that needs fixing: it opens, its
// renders say what is wrong, and the first save that reads renders and
// names the files after the name it holds.
TEST(GenerationSessionTest, OpensOnAResumeThatDoesNotReadYetAndRecoversOnTheNextGoodSave) {
  // One resume is not complete JSON; the other parses but holds too little to pass validation. The
  // second does contain the name "Jane", yet the files are later named after Ada Lovelace, so a
  // resume that fails validation does not settle the base name.
  for (const std::string& broken :
       {std::string("{ \"contact\": "), std::string(R"({"contact":{"name":"Jane"}})")}) {
    SCOPED_TRACE(broken);
    GenerateSandbox box;
    box.AddLaTeX("a");
    save(box.resume(), broken);
    auto session = open(options(box, {"a"}, box.AddFakeEngine("fake-tex", FakePDF(1))));
    ASSERT_TRUE(session);
    auto first = session->Render();
    ASSERT_FALSE(first);
    // Either prefix is accepted for both inputs; SCOPED_TRACE names the input when an expectation
    // fails.
    EXPECT_THAT(first.error().message(), ::testing::AnyOf(StartsWith("error loading resume data: "),
                                                          StartsWith("validation error: ")));
    EXPECT_THAT(GenerateSandbox::Entries(session->runDir()), IsEmpty());

    // The first resume that reads fixes the base name as "Ada_Lovelace". The save after it, with
    // Grace Hopper, must not change it.
    save(box.resume(), resumeNamed("Ada Lovelace"));
    auto fixed = session->Render();
    ASSERT_TRUE(fixed) << fixed.error().message();
    EXPECT_THAT(names(*fixed), ElementsAre("a/latex/Ada_Lovelace.a.tex", "a/pdf/Ada_Lovelace.a.pdf"));
    // The name is kept from then on, as when the session opened on it.
    save(box.resume(), resumeNamed("Grace Hopper"));
    auto again = session->Render();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_THAT(names(*again), ElementsAre("a/latex/Ada_Lovelace.a.tex", "a/pdf/Ada_Lovelace.a.pdf"));
  }
}

TEST(GenerationSessionTest, ARunFolderRemovedUnderTheSessionIsMadeAgain) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  auto session = open(options(box, {"a"}, box.AddFakeEngine("fake-tex", FakePDF(1))));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Render());
  // Removes the whole output folder, not just the run folder, so the next render has to make the
  // parents again too.
  fs::remove_all(box.out());
  auto again = session->Render();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_THAT(GenerateSandbox::Entries(session->runDir()),
              ElementsAre("Jane_Van_Der_Berg.a.pdf", "Jane_Van_Der_Berg.a.tex"));
}

// What the watch logs of a failed TeX run names the log where it is: in the
// debug folder in the run folder, not in a folder that is gone.
TEST(GenerationSessionTest, AFailedTeXRunNamesItsLogInTheRunFolder) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  // This engine writes a log into its working directory and exits 1, unlike the switchable one,
  // which exits 0 without a PDF. The log is what the debug folder must keep.
  std::string engine = box.dir().WriteFile(
      "bin/fail-tex", "#!/bin/sh\nbase=$(basename \"$2\" .tex)\necho '! Undefined control sequence.' > \"$base.log\"\n"
                      "echo '! Undefined control sequence.'\nexit 1\n");
  ::chmod(engine.c_str(), 0755);
  auto session = open(options(box, {"a"}, engine));
  ASSERT_TRUE(session);
  auto failed = session->Render();
  ASSERT_FALSE(failed);
  const std::string debug = session->runDir() + "/Jane_Van_Der_Berg.a_debug";
  // Looks for the TeX failure within the render's error. Its own message must already carry the
  // final log path, while the outer message carries the debug folder.
  const base::Error* tex = compilers::FindTeXRunFailure(failed.error());
  ASSERT_NE(tex, nullptr) << failed.error().message();
  EXPECT_THAT(tex->message(), ::testing::EndsWith("check the log file at: " + debug + "/Jane_Van_Der_Berg.a.log"));
  EXPECT_TRUE(fs::is_regular_file(debug + "/Jane_Van_Der_Berg.a.log"));
  EXPECT_THAT(failed.error().message(), HasSubstr("(debug artifacts: " + debug + ")"));
}

TEST(GenerationSessionTest, OpenFailsAsARunDoesBeforeMakingAnyFolder) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  // A missing resume makes Open fail, whereas one that exists but does not parse lets it succeed.
  // The second case below names an unknown template with a good resume.
  GenerateOptions missing = options(box, {"a"}, "");
  missing.input_file = box.dir().Join("nope.json");
  auto s = GenerationSession::Open(missing);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), HasSubstr("nope.json"));
  auto t = GenerationSession::Open(options(box, {"zzz"}, ""));
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error().message(), StartsWith("failed to resolve templates: failed to load template zzz: "));
  // Checked after both failures, so neither may have created the output folder.
  EXPECT_FALSE(fs::exists(box.out()));
}

TEST(GenerationSessionTest, RenderHTMLGivesTheHTMLOfHTMLAndMarkdownTemplates) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  box.AddMarkdown("m");
  // The templates are added as a, m, h but indexed as a 0, h 1, m 2, which is why the calls below
  // use 1 for the HTML template and 2 for the Markdown one.
  box.AddTemplate("h", "html", "template.html", "<p>{{ .Contact.Name }} &amp; co</p>");
  auto session = open(options(box, {}, ""));
  ASSERT_TRUE(session);
  auto h = session->RenderHTML(1);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*h, "<p>Jane   van der BERG &amp; co</p>");
  auto m = session->RenderHTML(2);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_THAT(*m, HasSubstr("<h1>Jane   van der BERG</h1>"));
  EXPECT_THAT(*m, HasSubstr("<li>Acme</li>"));
  // A LaTeX template is refused with an error, not an empty string.
  auto a = session->RenderHTML(0);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "template a has no HTML form");
  EXPECT_THAT(GenerateSandbox::Files(session->runDir()), IsEmpty()) << "nothing written";
}

TEST(SessionWatchTest, TheResumeRendersEveryTemplateAndAFolderOnlyItsOwn) {
  GenerateSandbox box;
  std::string a = box.AddLaTeX("a");
  std::string b = box.AddLaTeX("b");
  auto session = open(options(box, {}, ""));
  ASSERT_TRUE(session);
  auto watch = SessionWatch::Start(*session);
  ASSERT_TRUE(watch) << watch.error().message();

  // Only b changes, so its index 1 is expected alone. Each change is followed by its own Wait,
  // which keeps the bursts from being merged.
  save(b + "/template.tex", "b");
  auto next = (*watch)->Wait();
  ASSERT_TRUE(next);
  EXPECT_THAT(next->templates, ElementsAre(1));

  // An editor's scratch file and an asset land in a's folder one after the other, and the Wait
  // reports index 0. A leftover second burst for a would surface at the next Wait, which expects
  // both indices.
  box.dir().WriteFile("assets/templates/a/.template.tex.swp", "scratch");
  box.dir().WriteFile("assets/templates/a/logo.svg", "<svg/>");
  next = (*watch)->Wait();
  ASSERT_TRUE(next);
  EXPECT_THAT(next->templates, ElementsAre(0));

  save(box.resume(), resumeNamed("Ann Other"));
  next = (*watch)->Wait();
  ASSERT_TRUE(next);
  EXPECT_THAT(next->templates, ElementsAre(0, 1));

  (*watch)->Wake();
  // Wake came before this Wait, so the request has to be remembered until then; woken is set and
  // no template is listed.
  next = (*watch)->Wait();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->woken);
  EXPECT_THAT(next->templates, IsEmpty());
}

// The loop as generate --watch runs it, with a TeX stand-in.
TEST(RunWatchLoopTest, ReportsEveryRenderAndGoesOnAfterAnError) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  auto session = open(options(box, {"a"}, box.AddFakeEngine("fake-tex", FakePDF(1))));
  ASSERT_TRUE(session);
  auto watch = SessionWatch::Start(*session);
  ASSERT_TRUE(watch);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reports;
  // Written by the loop thread and read after join, so it needs no lock.
  base::Status loop_status;
  std::thread loop([&] {
    loop_status = RunWatchLoop(*session, **watch, [&](const base::Result<std::vector<GenerationResult>>& r) {
      std::lock_guard lock(mu);
      // The test's own "ok " or "error " prefix goes in front, which is why a failed load reads
      // "error error loading resume data" below.
      reports.push_back(r ? "ok " + std::to_string(r->size()) : "error " + r.error().message());
      cv.notify_all();
    });
  });
  // The predicate is checked under the lock, so a report that arrived before the call counts too.
  // The time limit turns a stuck loop into a failed assertion.
  auto awaitReports = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= n; });
  };
  // The first report comes from the render the loop makes before any change. Waiting for each
  // report before the next save keeps two saves from being taken as one burst, which would give
  // fewer reports.
  ASSERT_TRUE(awaitReports(1));
  save(box.resume(), "{");
  ASSERT_TRUE(awaitReports(2));
  save(box.resume(), resumeNamed("Ann Other"));
  ASSERT_TRUE(awaitReports(3));
  (*watch)->Wake();
  loop.join();
  EXPECT_TRUE(loop_status);
  ASSERT_EQ(reports.size(), 3u);
  // Two results for the single template: its .tex and its .pdf.
  EXPECT_EQ(reports[0], "ok 2");
  EXPECT_THAT(reports[1], StartsWith("error error loading resume data"));
  EXPECT_EQ(reports[2], "ok 2");
  // The contents follow the last save while the file keeps the name from the resume the session
  // was opened on.
  EXPECT_THAT(testing::ReadFile(session->runDir() + "/Jane_Van_Der_Berg.a.tex"), HasSubstr("Ann Other"));
}

}  // namespace
}  // namespace quillet::services
