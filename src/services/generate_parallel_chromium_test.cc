// A run whose PDFs are made side by side, with the real browser and TeX
// engine: the same outcome as one template after another, and nothing left
// behind when a template fails.
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/markdown.h"
#include "src/generators/catalogue.h"
#include "src/generators/generator.h"
#include "src/resume/loader.h"
#include "src/services/documents.h"
#include "src/services/generate_internal.h"
#include "src/services/generate_test_util.h"
#include "src/services/resume_service.h"
#include "testing/pdf.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const base::Time kRunTime = base::Time::Date(2025, 3, 14, 9, 5, 30, 0, 0);

// Tests run from the source tree's root (the build registers them so).
std::string repoRoot() { return fs::current_path().string(); }

void expectNothingLeft(const std::string& tmp) {
  EXPECT_THAT(GenerateSandbox::Entries(tmp), IsEmpty());
  // The browser's group is killed before the run returns, but a killed
  // process takes a moment to be gone (longer under the sanitizers): wait for
  // that, boundedly, instead of looking once.
  EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessesMentioning(tmp) == 0; }, std::chrono::seconds(5)))
      << "a browser or TeX process outlived the run";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// template/format/file name/pages.
std::vector<std::string> describe(const std::vector<GenerationResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    out.push_back(r.template_name + "/" + std::string(OutputFormatName(r.output_format)) + "/" +
                  fs::path(r.output_path).filename().string() + "/" + std::to_string(r.page_count));
  }
  return out;
}

// A PDF without what differs from one print to the next: its dates and its
// document id.
std::string withoutDatesAndId(std::string pdf) {
  static const std::regex kVolatile(
      R"((/CreationDate|/ModDate) ?\(D:[^)]*\)|/ID ?\[[^\]]*\]|(<xmp:\w*Date>)[^<]*|(<xmpMM:\w*ID>)[^<]*)");
  return std::regex_replace(pdf, kVolatile, "$1$2$3");
}

TEST(GenerateParallelTest, EveryBundledTemplateAsOneAfterAnother) {
  GenerateSandbox box;
  testing::ScopedEnv assets("RESUME_TEMPLATES_DIR", repoRoot());
  box.WriteConfig("templates: []\n");
  const std::string resume = box.dir().WriteFile("resume.json", testing::ReadFile(repoRoot() + "/examples/resume.json"));

  auto parallel = generateAt({.input_file = resume, .output_dir = box.out()}, kRunTime);
  ASSERT_TRUE(parallel) << parallel.error().message();

  // The same templates one after another, each with a browser of its own, as
  // runs went before they were made side by side.
  base::Logger logger = base::Logger::Discard();
  auto loaded = LoadResume(resume);
  ASSERT_TRUE(loaded);
  std::optional<std::vector<std::string>> order;
  if (!loaded->section_order.empty()) order = loaded->section_order;
  generators::TemplateData data = generators::NewTemplateData(loaded->resume, std::move(order));
  generators::Generator generator = generators::NewGenerator(logger);
  auto templates = LoadSelectedTemplates({});
  ASSERT_TRUE(templates);
  auto out = prepareOutputDir(box.dir().Join("sequential"), resume, loaded->resume.contact.name, kRunTime);
  ASSERT_TRUE(out);
  auto fallback = generators::LoadTemplate("modern-html");
  ASSERT_TRUE(fallback);
  TemplateRun one_by_one(logger, generator, data, out->run_dir, out->base_name, "", *fallback);
  std::vector<GenerationResult> sequential;
  for (const auto& t : *templates) {
    auto r = one_by_one.generateForTemplate(t);
    ASSERT_TRUE(r) << r.error().message();
    sequential.insert(sequential.end(), r->begin(), r->end());
  }
  EXPECT_THAT(describe(*parallel), ElementsAreArray(describe(sequential)));
  EXPECT_EQ(parallel->size(), 10u);

  // A page without scripts is printed without the quiet periods; its PDF is
  // the one the full wait gives.
  const compilers::PDFMetadata metadata = PDFMetadataOf(loaded->resume, GenerateOptions().version);
  compilers::HTMLToPDFCompiler full_wait(logger);
  full_wait.SetAlwaysWaitQuiet(true);
  int compared = 0;
  for (size_t i = 0; i + 1 < parallel->size(); ++i) {
    const GenerationResult& native = (*parallel)[i];
    const GenerationResult& pdf = (*parallel)[i + 1];
    if (pdf.output_format != OutputFormat::kPDF || native.output_format == OutputFormat::kLaTeX ||
        native.template_name != pdf.template_name) {
      continue;
    }
    SCOPED_TRACE(native.template_name);
    std::string html;
    // At the fit step the run printed it at (a short last page pulled back).
    if (native.output_format == OutputFormat::kHTML) {
      html = testing::ReadFile(native.output_path);
    } else if (native.output_format == OutputFormat::kMarkdown) {
      compilers::MarkdownPage page = MarkdownPageOf(loaded->resume);
      page.fit = pdf.fit;
      auto converted = compilers::MarkdownToHTML(testing::ReadFile(native.output_path), page);
      ASSERT_TRUE(converted);
      html = *converted;
    } else {
      generators::TemplateData at_fit = data;
      at_fit.fit = pdf.fit;
      // The Word template prints its own page, which follows the Word layout.
      auto rendered = generator.GenerateWordPrintPage(
          *std::find_if(templates->begin(), templates->end(),
                        [&](const generators::Template& t) { return t.name == native.template_name; }),
          at_fit);
      ASSERT_TRUE(rendered);
      ASSERT_TRUE(rendered->has_value());
      html = **rendered;
    }
    auto waited = full_wait.CompileToBytes(html);
    ASSERT_TRUE(waited) << waited.error().message();
    // With the properties the run writes into its PDFs.
    GenerationResult stamped = pdf;
    stamped.output_path = box.dir().WriteFile("full-wait/" + native.template_name + ".pdf", *waited);
    StampPDFs(logger, {stamped}, metadata);
    // Compared whole; a difference is reported by size, not printed.
    const std::string got = withoutDatesAndId(testing::ReadFile(pdf.output_path));
    const std::string want = withoutDatesAndId(testing::ReadFile(stamped.output_path));
    EXPECT_TRUE(got == want) << "the PDFs differ: " << got.size() << " bytes against " << want.size();
    ++compared;
  }
  EXPECT_EQ(compared, 4);  // classic-html, modern-docx's print page, modern-html, modern-markdown
  expectNothingLeft(box.tmp());
}

TEST(GenerateParallelTest, SecondTemplateFailingIsTheRunsErrorAndLeavesNothingBehind) {
  // The fourth template's page waits for an image that only comes when the
  // test ends: the run returns only if that conversion is cancelled.
  httplib::Server server;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> asked = 0;
  server.Get("/never.png", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    res.set_content("", "image/png");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  struct Stop {
    std::function<void()> f;
    ~Stop() { f(); }
  } stop{[&] {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    server.stop();
    serving.join();
  }};

  GenerateSandbox box;
  box.AddTemplate("a-first", "html", "template.html", "<p>{{ .Contact.Name }}</p>");
  box.AddLaTeX("b-second");
  box.AddLaTeX("c-third");
  box.AddTemplate("d-fourth", "html", "template.html",
                  "<p>{{ .Contact.Name }}</p><img src=\"http://127.0.0.1:" + std::to_string(port) + "/never.png\">");
  // b fails late and c at once: the error is still b's, the first in order.
  std::string engine = box.dir().WriteFile("bin/slow-tex",
                                           "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n"
                                           "case \"$base\" in\n"
                                           "  *.b-second) sleep 0.5 ;;\n"
                                           "  *) ;;\n"
                                           "esac\nexit 0\n");
  ::chmod(engine.c_str(), 0755);
  auto results = generateAt({.input_file = box.resume(),
                             .output_dir = box.out(),
                             .template_names = {"a-first", "b-second", "c-third", "d-fourth"},
                             .latex_engine = engine,
                             .timeouts = {.page_load = std::chrono::hours(1), .page_settle = std::chrono::hours(1)}},
                            kRunTime);
  ASSERT_FALSE(results);
  const std::string run_dir = box.out() + "/jane_doe_cv/2025-03-14_09-05";
  EXPECT_THAT(results.error().message(),
              ::testing::MatchesRegex("failed to compile template b-second to PDF: expected PDF was not generated at "
                                      ".*/Jane_Van_Der_Berg\\.b-second\\.pdf \\(debug artifacts: " + run_dir +
                                      "/Jane_Van_Der_Berg\\.b-second_debug\\)"));
  // What a run that went one template after another leaves: the first
  // template whole, the second's source and debug folder, nothing of the rest.
  EXPECT_THAT(GenerateSandbox::Entries(run_dir),
              ElementsAre("Jane_Van_Der_Berg.a-first.html", "Jane_Van_Der_Berg.a-first.pdf",
                          "Jane_Van_Der_Berg.b-second.tex", "Jane_Van_Der_Berg.b-second_debug"));
  EXPECT_LE(asked.load(), 1);
  expectNothingLeft(box.tmp());
}

}  // namespace
}  // namespace quillet::services
