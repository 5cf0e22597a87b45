// The HTML templates over a resume with every section and field, printed by
// Chromium: each field's text reads back from the PDF in the resume's order,
// once; employers, schools, publications, certifications and custom entries
// are real links; the photo is on the page. Resumes without the newer
// sections get none of their headings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/base64.h"
#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/generator.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

using bundled::LoadResume;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

const char* const kTemplates[] = {"modern-html", "classic-html"};

Template load(std::string_view name) {
  auto t = loadTemplateFromFS((bundled::RepoRoot() / "templates" / std::string(name)).string(), std::string(name));
  EXPECT_TRUE(t) << t.error().message();
  return t ? *t : Template{};
}

std::string render(const Template& t, const TemplateData& data) {
  base::Logger logger = base::Logger::Discard();
  auto out = Generator(logger).GenerateWithTemplate(t, data);
  EXPECT_TRUE(out) << t.name << ": " << out.error().message();
  return out ? *out : "";
}

// The fixture's photo as the loader hands it to templates.
std::string photoURI() {
  return "data:image/png;base64," +
         orvane::base::Base64(ReadFile((bundled::RepoRoot() / "src/generators/bundled_testdata/photo.png").string()));
}

size_t count(const std::string& text, const std::string& phrase) {
  size_t n = 0;
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + phrase.size())) ++n;
  return n;
}

// Every field of every-section.json that the page sets flush left, in the
// order the file gives its sections (the custom sections where the file
// lists them). Text extraction reads a right-aligned column (dates,
// places, roles) after the lines beside it, or after the whole entry, so
// those are only required to be present.
const std::vector<std::string>& everyField() {
  static const std::vector<std::string> kFields = {
      "Dr. Ingrid Halvorsen", "Research Engineer, Speech Recognition", "ingrid.halvorsen@example.org", "+47 912 34 567", "halvorsen.example.org", "GitHub: ihalvorsen",
      "Mastodon: @ingrid@fosstodon.example",
      "SUMMARY", "Research engineer who takes speech models",
      "EXPERIENCE", "Senior Research Engineer", "Fjordlyd AS", "Full-Time",
      "A 40-person company building voice interfaces for Nordic public services.",
      "Shipped a streaming recogniser", "Built the evaluation harness", "PyTorch, C++, Kubernetes",
      "EDUCATION", "Norwegian University of Science and Technology", "PhD in Computer Science",
      "Courses: Statistical Speech Processing, Deep Learning, Information Theory",
      "SKILLS", "Machine learning (Expert)", "PyTorch, Kaldi, sequence models",
      "PROJECTS", "nordvoice", "Nordic Language Council", "dataset", "github.com/ihalvorsen/nordvoice",
      "An open corpus of 900 hours of transcribed Nordic dialect speech.",
      "Used by four national research groups", "Keywords: speech, corpus, open data",
      "PUBLICATIONS", "Streaming Recognition of Dialectal Norwegian",
      "Interspeech 2022 · I. Halvorsen, K. Berg, T. Nilsen", "doi.example.org/10.0000/is.2022.123",
      "A chunked transformer that keeps latency under 300 ms", "Evaluating What Listeners Hear", "ICASSP 2021",
      "AWARDS", "Best Student Paper", "Interspeech", "For work on tone in North Germanic languages.",
      "Industry Innovation Grant", "Research Council of Norway",
      "VOLUNTEERING", "Mentor", "Code Club Oslo",
      "Weekly programming club for children aged 9 to 13.", "Wrote the club's first course on sound and music",
      "CERTIFICATIONS", "Certified Kubernetes Application Developer", "CNCF",
      "LANGUAGES", "Norwegian", "Native", "English", "Fluent",
      "TALKS", "Speech for Every Dialect", "NDC Oslo", "ndc.example.com/talks/dialects",
      "Keynote on building for languages the big vendors skip.", "Evaluation Is a Product", "PyData Berlin",
      "PATENTS", "Method for dialect-adaptive decoding", "NO 345678", "Granted; assigned to Fjordlyd AS.",
      "INTERESTS", "Choral singing: tenor, Oslo Chamber Choir", "Ski touring",
      "REFERENCES", "Prof. Knut Berg", "PhD advisor, NTNU", "knut.berg@ntnu.example.edu",
  };
  return kFields;
}

const std::vector<std::string> kRightColumn = {
    "Feb 2020 – Present", "Oslo, Norway", "Aug 2015 – Dec 2019", "Trondheim, Norway", "Systems (Advanced)",
    "C++, CUDA, Kubernetes", "Jan 2018 – Jun 2021", "Maintainer, Lead annotator", "Sep 2022", "Jun 2021",
    "Sep 2019", "Sep 2017 – Present", "Mar 2021", "Jun 2023", "Apr 2022", "Nov 2022",
};

void expectEveryField(const std::string& text, std::string_view what) {
  bundled::ExpectInOrder(text, everyField(), what);
  for (const auto& phrase : kRightColumn) EXPECT_NE(text.find(phrase), std::string::npos) << what << ": " << phrase;
}

// Text that must be printed exactly once (a second copy would be a field
// printed by two parts of a template).
const std::vector<std::string> kOnce = {
    "Research Engineer, Speech Recognition", "GitHub: ihalvorsen", "Mastodon:",
    "A 40-person company", "Courses:", "(Expert)", "Maintainer, Lead annotator", "Keywords:",
    "An open corpus", "Interspeech 2022", "A chunked transformer", "Best Student Paper",
    "Weekly programming club", "Keynote on building", "NO 345678", "Choral singing", "PhD advisor",
    "knut.berg@ntnu.example.edu",
};

const std::vector<std::string> kLinks = {
    "https://fjordlyd.example.com/",          "https://www.ntnu.example.edu/",
    "https://github.com/ihalvorsen",          "https://github.com/ihalvorsen/nordvoice",
    "https://doi.example.org/10.0000/is.2022.123", "https://codeclub.example.no/",
    "https://cncf.example.io/cert/123",       "https://ndc.example.com/talks/dialects",
    "https://halvorsen.example.org/",         "mailto:ingrid.halvorsen@example.org",
};

int imageCount(const std::string& pdf) {
  std::string list = bundled::Run("pdfimages -list " + bundled::Quote(pdf));
  int lines = 0;
  for (char c : list) lines += c == '\n';
  return lines - 2;  // two lines of column headings
}

TEST(BundledHTMLSectionsTest, EveryFieldPrintsInOrderWithLinksAndPhoto) {
  auto loaded = LoadResume("every-section");
  ASSERT_NE(loaded.input, nullptr);
  base::Logger logger = base::Logger::Discard();
  auto compiler = compilers::NewHTMLToPDFCompiler(logger);
  // Each header style lays the photo out differently; the text must read
  // back the same in all of them, on both papers.
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"centered", "letter"}, {"split", "a4"}, {"minimal", "letter"}};
  for (const char* name : kTemplates) {
    Template t = load(name);
    for (const auto& [header, paper] : layouts) {
      SCOPED_TRACE(std::string(name) + " header=" + header + " paper=" + paper);
      resume::Resume r = loaded.input->ToResume();
      r.layout = resume::Layout{.header = header, .paper = paper};
      TemplateData data = NewTemplateData(r, loaded.input->GetSectionOrder());
      data.photo = photoURI();
      std::string html = render(t, data);
      EXPECT_EQ(count(html, "<img class=\"photo\" src=\"data:image/png;base64,iVBOR"), 1u);

      TempDir dir;
      std::string pdf = dir.Join("Resume.pdf");
      auto st = compiler.Compile(html, pdf);
      ASSERT_TRUE(st) << st.error().message();
      std::string text = bundled::PDFText(pdf);
      expectEveryField(text, "text");
      // The postal address: on lines of its own where the contact items
      // stand one a line, as one item of the contact line elsewhere.
      if (header == "split") {
        bundled::ExpectInOrder(text, {"Research Engineer", "Storgata 12", "0155 Oslo, Norway", "ingrid.halvorsen@"},
                               "address");
      } else {
        bundled::ExpectInOrder(text, {"Research Engineer", "Storgata 12, 0155 Oslo, Norway", "ingrid.halvorsen@"},
                               "address item");
      }
      EXPECT_EQ(count(text, "Storgata 12"), 1u);
      EXPECT_EQ(count(text, "0155"), 1u);
      for (const auto& phrase : kOnce) EXPECT_EQ(count(text, phrase), 1u) << phrase;
      EXPECT_EQ(text.find("Available upon request"), std::string::npos);

      std::vector<std::string> links = quillet::testing::PdfLinks(pdf);
      for (const auto& l : kLinks) {
        EXPECT_TRUE(std::find(links.begin(), links.end(), l) != links.end()) << "no link " << l;
      }
      EXPECT_EQ(imageCount(pdf), 1);
    }
  }
}

TEST(BundledHTMLSectionsTest, WithoutAPhotoThereIsNoImage) {
  auto loaded = LoadResume("every-section");
  ASSERT_NE(loaded.input, nullptr);
  base::Logger logger = base::Logger::Discard();
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    std::string html = render(load(name), loaded.data);  // no photo resolved
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("<header>"), std::string::npos);
    TempDir dir;
    std::string pdf = dir.Join("Resume.pdf");
    ASSERT_TRUE(compilers::NewHTMLToPDFCompiler(logger).Compile(html, pdf));
    EXPECT_EQ(imageCount(pdf), 0);
    expectEveryField(bundled::PDFText(pdf), name);
  }
}

// Folded text of each page.
std::vector<std::string> pageTexts(const std::string& pdf) {
  std::vector<std::string> pages;
  int n = quillet::testing::PdfPages(pdf);
  for (int p = 1; p <= n; ++p) {
    std::string raw = quillet::testing::PdfText(pdf, {"-enc", "UTF-8", "-f", std::to_string(p), "-l", std::to_string(p)});
    std::string text;
    for (char c : raw) {
      bool space = c == ' ' || c == '\n' || c == '\f' || c == '\t';
      if (space && (text.empty() || text.back() == ' ')) continue;
      text += space ? ' ' : c;
    }
    pages.push_back(text);
  }
  return pages;
}

// The page (from 0) on which `phrase` is printed, or -1.
int pageOf(const std::vector<std::string>& pages, const std::string& phrase) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].find(phrase) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// Newer sections long enough to run over several pages keep the rules the
// older ones keep: a heading stays with its first entry, an entry of up to
// three bullets stays whole, a longer one breaks only between bullets.
TEST(BundledHTMLSectionsTest, NewerSectionsBreakAcrossPagesCleanly) {
  auto loaded = LoadResume("every-section");
  ASSERT_NE(loaded.input, nullptr);
  resume::Resume r = loaded.input->ToResume();
  const std::string filler = " with enough words in it to wrap onto a second line of the page at this size";
  auto numbered = [](const char* what, int i) { return fmt::format("{} {:02d}", what, i); };
  r.publications->items.clear();
  for (int i = 1; i <= 9; ++i) {
    r.publications->items.push_back({.title = numbered("Paper", i), .publisher = "Journal", .url = "https://p.example.org/",
                                     .authors = {"A. Author"}, .summary = numbered("Paper summary", i) + filler});
  }
  r.volunteer->items.clear();
  for (int i = 1; i <= 5; ++i) {
    resume::Volunteering v{.organization = numbered("Club", i), .role = "Mentor"};
    for (int b = 1; b <= 5; ++b) {
      v.highlights.push_back(numbered("Club bullet", i * 10 + b) + filler + filler + filler + filler);
    }
    r.volunteer->items.push_back(v);
  }
  resume::CustomSection& talks = r.custom_sections[0];
  talks.items.clear();
  for (int i = 1; i <= 12; ++i) {
    resume::CustomEntry e{.title = numbered("Talk", i), .subtitle = "Venue", .summary = numbered("Talk summary", i) + filler};
    for (int b = 1; b <= 3; ++b) e.highlights.push_back(numbered("Talk bullet", i * 10 + b) + filler);
    talks.items.push_back(e);
  }

  base::Logger logger = base::Logger::Discard();
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string pdf = dir.Join("Resume.pdf");
    ASSERT_TRUE(compilers::NewHTMLToPDFCompiler(logger).Compile(
        render(load(name), NewTemplateData(r, loaded.input->GetSectionOrder())), pdf));
    std::vector<std::string> pages = pageTexts(pdf);
    ASSERT_GE(pages.size(), 3u);
    for (const auto& [heading, first] : std::vector<std::pair<std::string, std::string>>{
             {"PUBLICATIONS", "Paper 01"}, {"VOLUNTEERING", "Club 01"}, {"TALKS", "Talk 01"}, {"PATENTS", "Method for"}}) {
      EXPECT_EQ(pageOf(pages, heading), pageOf(pages, first)) << heading;
    }
    for (int i = 1; i <= 9; ++i) {
      EXPECT_EQ(pageOf(pages, numbered("Paper", i) + " "), pageOf(pages, numbered("Paper summary", i))) << i;
    }
    for (int i = 1; i <= 12; ++i) {
      int at = pageOf(pages, numbered("Talk", i) + " ");
      // Its heading, its summary and its first bullet stand together; the
      // entry may go on over the page after them.
      EXPECT_EQ(at, pageOf(pages, numbered("Talk bullet", i * 10 + 1))) << i;
      EXPECT_EQ(at, pageOf(pages, numbered("Talk summary", i))) << i;
    }
    for (const auto& v : r.volunteer->items) {
      for (const auto& b : v.highlights) {
        // Whole on one page (split, its halves are on two).
        EXPECT_NE(pageOf(pages, b), -1) << b;
      }
    }
  }
}

// The markup only the newer fields and sections produce.
const std::vector<std::string> kNewMarkup = {
    "class=\"with-photo\"",  "class=\"photo\"",           "class=\"headline\"",
    "class=\"entry-summary\"", "class=\"entry-roles\"",   "class=\"entry-byline\"",
    "class=\"kind-alone\"",  "<section class=\"volunteer\">", "<section class=\"publications\">",
    "<section class=\"awards\">", "<section class=\"interests\">", "<section class=\"referees\">",
    "<section class=\"custom\">", "Keywords:",           "Courses:",
};

TEST(BundledHTMLSectionsTest, ResumesWithoutTheNewerFieldsGetNoneOfTheirMarkup) {
  for (const char* resume_name : {"resume", "minimal", "long", "special", "intl", "international"}) {
    auto loaded = LoadResume(resume_name);
    ASSERT_NE(loaded.input, nullptr);
    for (const char* name : kTemplates) {
      SCOPED_TRACE(std::string(name) + " " + resume_name);
      std::string html = render(load(name), loaded.data);
      ASSERT_FALSE(html.empty());
      // (Only the body counts: the style sheet names every class.)
      std::string body = html.substr(html.find("<body"));
      for (const auto& m : kNewMarkup) EXPECT_EQ(body.find(m), std::string::npos) << m;
    }
  }
}

TEST(BundledHTMLSectionsTest, SectionOrderTitlesAndTheReferencesLine) {
  auto loaded = LoadResume("every-section");
  ASSERT_NE(loaded.input, nullptr);
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    Template t = load(name);
    resume::Resume r = loaded.input->ToResume();
    r.layout = resume::Layout{.references = true};

    // Given references replace the "available upon request" line; without
    // them it stays.
    std::string html = render(t, NewTemplateData(r, loaded.input->GetSectionOrder()));
    EXPECT_EQ(html.find("Available upon request."), std::string::npos);
    EXPECT_NE(html.find("Prof. Knut Berg"), std::string::npos);
    resume::Resume without = r;
    without.references.reset();
    html = render(t, NewTemplateData(without, loaded.input->GetSectionOrder()));
    EXPECT_EQ(count(html, "Available upon request."), 1u);
    EXPECT_EQ(html.find("Prof. Knut Berg"), std::string::npos);

    // Custom sections and the newer ones follow the order given, and only
    // those in it print.
    html = render(t, NewTemplateData(r, std::vector<std::string>{"patents", "interests", "talks", "awards"}));
    bundled::ExpectInOrder(html, {">Patents</h2>", "NO 345678", ">Interests</h2>", "Choral singing", ">Talks</h2>",
                                  "NDC Oslo", ">Awards</h2>", "Best Student Paper"},
                           "order");
    for (const char* absent : {"Publications", "Volunteering", "References", "Fjordlyd AS</a>"}) {
      EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    }

    // Titles are the resume's own; an untitled custom section is headed by its key.
    resume::Resume titled = r;
    titled.publications->title = "Papers";
    titled.volunteer->title = "Community";
    titled.custom_sections[0].title = "";
    html = render(t, NewTemplateData(titled, std::vector<std::string>{"publications", "volunteer", "talks"}));
    bundled::ExpectInOrder(html, {">Papers</h2>", ">Community</h2>", ">talks</h2>"}, "titles");
  }
}

// Outside text stays text in every new place: markup in a headline, a
// profile, a custom entry or an address never becomes markup, and a
// javascript: address never becomes a link target.
TEST(BundledHTMLSectionsTest, NewFieldsAreEscaped) {
  auto loaded = LoadResume("every-section");
  ASSERT_NE(loaded.input, nullptr);
  resume::Resume r = loaded.input->ToResume();
  r.contact.headline = "<b>Lead</b> & \"architect\"";
  r.contact.profiles[0].username = "<script>x</script>";
  r.contact.location->address = "1 <i>Main</i> St";
  r.experience.positions[0].url = "javascript:alert(1)";
  r.custom_sections[0].items[0].summary = "<img src=x onerror=alert(1)>";
  r.interests->items[0].keywords = {"a&b"};
  r.layout = resume::Layout{.header = "split"};  // which prints the street
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    std::string html = render(load(name), NewTemplateData(r, loaded.input->GetSectionOrder()));
    for (const char* want : {"&lt;b&gt;Lead&lt;/b&gt; &amp; &#34;architect&#34;", "&lt;script&gt;x&lt;/script&gt;",
                             "1 &lt;i&gt;Main&lt;/i&gt; St", "&lt;img src=x onerror=alert(1)&gt;", "a&amp;b",
                             "href=\"#ZgotmplZ\""}) {
      EXPECT_NE(html.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(html.find("javascript:"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillet::generators
