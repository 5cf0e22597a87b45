/*
 * Checks how a language tag becomes words, dates and layout, from Locale::Of through to a rendered
 * template. The small date helpers feed Locale's formatting calls, and the expected strings fix
 * the exact punctuation, digits and spacing each language gives. Later tests follow the same tag
 * further out: into TeX package names, the layout record read from JSON and YAML, template
 * functions and Word styles. The tests share no state apart from whatever Locale keeps between
 * calls, which the threaded test exercises on purpose.
 */
#include "src/generators/locale.h"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/generators/funcmaps.h"
#include "src/generators/generator_internal.h"
#include "src/generators/template_data.h"
#include "src/resume/loader.h"
#include "src/resume/partial_date.h"
#include "src/resume/yaml_codec.h"
#include "src/tmpl/template.h"

namespace quillet::generators {
namespace {

// Dates are built through the JSON decoder, so their precision comes from the text's form, as it
// does in a real resume. The text is put between quotes unescaped and so must hold no quote or
// backslash. A failed parse marks the test as failed but still returns a date, because EXPECT does
// not stop the caller.
resume::PartialDate parsed(const std::string& text) {
  resume::PartialDate d;
  auto st = d.UnmarshalJSON("\"" + text + "\"");
  EXPECT_TRUE(st) << st.error().message();
  return d;
}

// Zero padding matters to the text form: month(2016, 1) parses "2016-01", not "2016-1".
resume::PartialDate month(int year, int m) { return parsed(fmt::format("{:04d}-{:02d}", year, m)); }
// With no month in the text, the formatted date must show the year alone.
resume::PartialDate yearOnly(int year) { return parsed(fmt::format("{:04d}", year)); }

// Each language's words, dates and the order of month and year, as ICU's
// data and our tables give them.
TEST(LocaleTest, WordsAndDatesByLanguage) {
  // Rows below fill these fields by position. Most are strings, so two swapped columns would still
  // compile and only show up as failed comparisons.
  struct Case {
    std::string tag;
    std::string present;
    std::string experience;
    std::string short_date;  // October 2016
    std::string long_date;
    std::string year;  // 2019 alone
    bool rtl;
  };
  // The rows cover cases that differ in kind: de-CH takes German's words, Chinese, Japanese and
  // Korean put the year first and mark it with a suffix, Spanish and Portuguese join month and
  // year with "de", and Arabic uses its own digits while Hebrew keeps 2016 as it is.
  const std::vector<Case> cases = {
      {"en", "Present", "Experience", "Oct 2016", "October 2016", "2019", false},
      {"de", "heute", "Berufserfahrung", "Okt. 2016", "Oktober 2016", "2019", false},
      {"de-CH", "heute", "Berufserfahrung", "Okt. 2016", "Oktober 2016", "2019", false},
      {"fr", "aujourd’hui", "Expérience professionnelle", "oct. 2016", "octobre 2016", "2019", false},
      {"es", "actualidad", "Experiencia profesional", "oct 2016", "octubre de 2016", "2019", false},
      {"pt-BR", "atual", "Experiência profissional", "out. de 2016", "outubro de 2016", "2019", false},
      {"it", "oggi", "Esperienza professionale", "ott 2016", "ottobre 2016", "2019", false},
      {"nl", "heden", "Werkervaring", "okt 2016", "oktober 2016", "2019", false},
      {"pl", "obecnie", "Doświadczenie zawodowe", "paź 2016", "październik 2016", "2019", false},
      {"sv", "nu", "Arbetslivserfarenhet", "okt. 2016", "oktober 2016", "2019", false},
      {"tr", "günümüz", "İş deneyimi", "Eki 2016", "Ekim 2016", "2019", false},
      {"zh", "至今", "工作经历", "2016年10月", "2016年10月", "2019年", false},
      {"zh-Hant", "至今", "工作經歷", "2016年10月", "2016年10月", "2019年", false},
      {"ja", "現在", "職歴", "2016年10月", "2016年10月", "2019年", false},
      {"ko", "현재", "경력", "2016년 10월", "2016년 10월", "2019년", false},
      {"ar", "حتى الآن", "الخبرة المهنية", "أكتوبر ٢٠١٦", "أكتوبر ٢٠١٦", "٢٠١٩", true},
      {"he", "היום", "ניסיון תעסוקתי", "אוק׳ 2016", "אוקטובר 2016", "2019", true},
  };
  for (const Case& c : cases) {
    // Names the tag in every failure of this pass, since the checks below share their line numbers
    // across all rows.
    SCOPED_TRACE(c.tag);
    auto loc = Locale::Of(c.tag);
    EXPECT_EQ(loc->tag(), c.tag);
    EXPECT_EQ(loc->Label("present"), c.present);
    EXPECT_EQ(loc->Label("experience"), c.experience);
    EXPECT_EQ(loc->ShortDate(month(2016, 10)), c.short_date);
    EXPECT_EQ(loc->LongDate(month(2016, 10)), c.long_date);
    EXPECT_EQ(loc->ShortDate(yearOnly(2019)), c.year);
    EXPECT_EQ(loc->RightToLeft(), c.rtl);
    EXPECT_EQ(loc->Direction(), c.rtl ? "rtl" : "ltr");
    // An empty list means no label fell back to English, which a plain comparison of two labels
    // could not show for the rest of the keys.
    EXPECT_TRUE(loc->MissingWords().empty());
    // Every key has a word of its own, and the footer holds both numbers.
    for (const std::string& key : Locale::LabelKeys()) EXPECT_FALSE(loc->Label(key).empty()) << key;
    // The closing brace keeps the two searches apart: "{page}" is not found inside "{pages}", so a
    // footer that lost one number fails its own check.
    EXPECT_NE(loc->Label("page_of").find("{page}"), std::string::npos);
    EXPECT_NE(loc->Label("page_of").find("{pages}"), std::string::npos);
    // An open range ends in the word for "present".
    EXPECT_EQ(loc->DateRange(month(2016, 10), std::nullopt), c.short_date + " \u2013 " + c.present);
  }
}

TEST(LocaleTest, RangesPageFooterAndTitle) {
  auto de = Locale::Of("de");
  // March has no full stop in German's short form while October has one, so the stop belongs to
  // the month's own abbreviation and is not added to each.
  EXPECT_EQ(de->DateRange(month(2016, 10), month(2019, 3)), "Okt. 2016 \u2013 März 2019");
  // A range that starts and ends in the same month collapses to one date instead of repeating it.
  EXPECT_EQ(de->DateRange(month(2016, 10), month(2016, 10)), "Okt. 2016");
  // Without a start there is no range at all; a missing end alone must not yield a lone "heute".
  EXPECT_EQ(de->DateRange(resume::PartialDate{}, std::nullopt), "");
  EXPECT_EQ(de->DocumentTitle("Ada Lovelace"), "Ada Lovelace \u2013 Lebenslauf");
  // An empty name drops the dash too, leaving only the word for the document.
  EXPECT_EQ(de->DocumentTitle(""), "Lebenslauf");
  // The footer is cut at its two placeholders into three pieces: before the page number, between
  // the numbers, and after the total. The last piece stays in the list even when empty, so callers
  // can rely on three.
  EXPECT_EQ(de->PageParts(), (std::vector<std::string>{"Seite ", " von ", ""}));
  EXPECT_EQ(Locale::Of("zh")->PageParts(), (std::vector<std::string>{"第 ", " 页，共 ", " 页"}));
  EXPECT_EQ(Locale::English()->PageParts(), (std::vector<std::string>{"Page ", " of ", ""}));
  // The colon follows the language's typography: French sets a no-break space before it, Japanese
  // uses the full-width form, and English adds it directly.
  EXPECT_EQ(Locale::Of("fr")->LabelColon("technologies"), "Technologies\u00A0:");
  EXPECT_EQ(Locale::Of("ja")->LabelColon("technologies"), "使用技術：");
  EXPECT_EQ(Locale::English()->LabelColon("gpa"), "GPA:");
  // A word a format escapes is escaped; the separator is not.
  EXPECT_EQ(Locale::Of("fr", {{"present", "50%"}})
                ->DateRange(month(2020, 1), std::nullopt, " -- ", [](std::string_view s) { return "<" + std::string(s) + ">"; }),
            "<janv. 2020> -- <50%>");
}

TEST(LocaleTest, EnglishIsTheDefaultAndTheFallback) {
  // The returned handles themselves are compared, so an empty tag and "en" must both yield the
  // shared English locale, not an equal copy.
  EXPECT_EQ(Locale::Of(""), Locale::English());
  EXPECT_EQ(Locale::Of("en"), Locale::English());
  // A regional English keeps its own tag but still counts as English, so it reports no missing
  // words.
  auto gb = Locale::Of("en-GB");
  EXPECT_TRUE(gb->IsEnglish());
  EXPECT_EQ(gb->tag(), "en-GB");
  EXPECT_EQ(gb->ShortDate(month(2016, 10)), "Oct 2016");
  EXPECT_TRUE(gb->MissingWords().empty());

  // Finnish has no words here: English words, Finnish dates, and the words
  // named for the warning, less those the resume gives.
  auto fi = Locale::Of("fi", {{"present", "nykyään"}});
  EXPECT_FALSE(fi->IsEnglish());
  EXPECT_EQ(fi->Label("experience"), "Experience");
  EXPECT_EQ(fi->Label("present"), "nykyään");
  EXPECT_EQ(fi->LongDate(month(2016, 10)), "lokakuu 2016");
  std::vector<std::string> missing = fi->MissingWords();
  // One fewer than all keys, because the label given for "present" fills that gap; the two
  // searches below confirm which key left the list.
  EXPECT_EQ(missing.size(), Locale::LabelKeys().size() - 1);
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "present"), missing.end());
  EXPECT_NE(std::find(missing.begin(), missing.end(), "experience"), missing.end());
  // An unknown key is returned as it is, so a template shows what it asked for.
  EXPECT_EQ(fi->Label("no_such_word"), "no_such_word");
}

TEST(LocaleTest, LabelsOverrideTheLanguagesWords) {
  auto de = Locale::Of("de", {{"present", "bis jetzt"}, {"experience", "Werdegang"}});
  EXPECT_EQ(de->Label("present"), "bis jetzt");
  EXPECT_EQ(de->Label("experience"), "Werdegang");
  // A key that is not overridden keeps the German word, so labels are merged over the language's
  // table and do not replace it.
  EXPECT_EQ(de->Label("education"), "Ausbildung");
  EXPECT_EQ(de->DateRange(month(2020, 1), std::nullopt), "Jan. 2020 \u2013 bis jetzt");
  // Labels alone change English's words too.
  resume::Resume r;
  // The layout is optional and must be created before its labels can be set. No locale is set
  // here, so the words start from English.
  r.layout.emplace();
  r.layout->labels = {{"present", "Now"}};
  EXPECT_EQ(LocaleOf(r)->DateRange(month(2020, 1), std::nullopt), "Jan 2020 \u2013 Now");
}

// The two TeX packages carry a region differently: for de-CH polyglossia keeps the name "german"
// and takes an option, while babel has a separate name. fr-CA needs neither and falls back to
// plain French. Empty names are expected for English and for Chinese.
TEST(LocaleTest, TeXNames) {
  struct Case {
    std::string tag, polyglossia, options, babel;
  };
  for (const Case& c : std::vector<Case>{{"en", "", "", ""},
                                         {"de", "german", "", "ngerman"},
                                         {"de-CH", "german", "variant=swiss", "nswissgerman"},
                                         {"pt-BR", "portuguese", "variant=brazilian", "brazil"},
                                         {"fr-CA", "french", "", "french"},
                                         {"he", "hebrew", "", "hebrew"},
                                         {"zh-Hans", "", "", ""}}) {
    SCOPED_TRACE(c.tag);
    auto loc = Locale::Of(c.tag);
    EXPECT_EQ(loc->PolyglossiaName(), c.polyglossia);
    EXPECT_EQ(loc->PolyglossiaOptions(), c.options);
    EXPECT_EQ(loc->BabelName(), c.babel);
  }
}

TEST(LocaleTest, TagSyntax) {
  // Accepted forms include a script (zh-Hans), a numeric region (es-419) and a trailing variant
  // (de-CH-1996).
  for (std::string_view ok : {"fr", "fr-CA", "de-CH", "pt-BR", "zh-Hans", "zh-Hant-TW", "sr-Latn", "es-419", "de-CH-1996"}) {
    EXPECT_TRUE(resume::IsLocaleTag(ok)) << ok;
  }
  // Each entry breaks one rule: an underscore or space as separator, an empty subtag, a first
  // subtag of one letter, of nine letters or starting with a digit, a later subtag over eight
  // characters, or a letter outside ASCII.
  for (std::string_view bad : {"", "f", "de_DE", "de-", "-de", "de--CH", "de CH", "abcdefghi", "1de",
                               "de-toolongsubtag", "fr-ça"}) {
    EXPECT_FALSE(resume::IsLocaleTag(bad)) << bad;
  }
}

// layout.locale and layout.labels read from JSON and YAML, are checked, and
// reach the templates.
TEST(LocaleTest, LayoutFieldsReadValidateAndRender) {
  resume::Resume r;
  auto st = base::UnmarshalJSON(
      R"({"contact": {"name": "A", "email": "a@example.com"},
          "layout": {"locale": "de", "labels": {"present": "bis heute", "skills": "Können"}}})",
      r);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(r.layout);
  EXPECT_EQ(r.layout->locale, "de");
  EXPECT_EQ(r.layout->labels, (base::StringMap{{"present", "bis heute"}, {"skills", "Können"}}));
  // Writing the layout back must give just the two fields that were set, with the labels in key
  // order.
  auto back = base::MarshalJSON(*r.layout);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, R"({"locale":"de","labels":{"present":"bis heute","skills":"Können"}})");

  resume::Resume y;
  ASSERT_TRUE(resume::UnmarshalYAML("layout:\n  locale: fr-CA\n  labels:\n    present: présentement\n", y));
  ASSERT_TRUE(y.layout);
  EXPECT_EQ(y.layout->locale, "fr-CA");
  EXPECT_EQ(y.layout->labels.at("present"), "présentement");

  // A label must be a string; a number fails the decode and is not turned into text.
  resume::Resume wrong;
  auto bad = base::UnmarshalJSON(R"({"layout": {"labels": {"present": 3}}})", wrong);
  EXPECT_FALSE(bad);

  resume::Resume v;
  v.contact.name = "A";
  v.contact.email = "a@example.com";
  v.layout.emplace();
  // The bad tag is assigned directly, past the setter, so that Validate below has something to
  // find.
  v.layout->locale = "de_DE";
  auto set = resume::SetLayoutLocale(v, "de_DE");
  // Asserted, not just expected, because the next check reads the error, which exists only on
  // failure.
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "invalid locale \"de_DE\": use a BCP 47 language tag such as \"de\", \"fr-CA\" or \"zh-Hans\"");
  // This resume has no layout yet, so the setter has to create one.
  resume::Resume fresh;
  ASSERT_TRUE(resume::SetLayoutLocale(fresh, "de-CH"));
  ASSERT_TRUE(fresh.layout);
  EXPECT_EQ(fresh.layout->locale, "de-CH");
  // Name and email were filled in above so that the locale is the sole problem and the count is
  // exactly one.
  auto errs = resume::Validate(v);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].field, "layout.locale");
  EXPECT_NE(errs[0].message.find("\"de_DE\""), std::string::npos) << errs[0].message;

  TemplateData data = NewTemplateData(r, std::nullopt);
  tmpl::Template t("t");
  // The functions are registered before Parse, which in Go's templates is when function names are
  // looked up.
  t.Funcs(MarkdownFuncs(LocaleOf(r)));
  ASSERT_TRUE(t.Parse(R"({{locale}}|{{textDir}}|{{label "present"}}|{{label "skills"}}|{{label "education"}}|)"
                      R"({{.Layout.Labels.skills}}|{{range $k, $v := .Layout.Labels}}{{$k}};{{end}})"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, TemplateDataValue(data)));
  // "present" and "skills" come from the resume's labels and "education" from German. The final
  // loop prints the keys in sorted order.
  EXPECT_EQ(out, "de|ltr|bis heute|Können|Ausbildung|Können|present;skills;");
}

// Resumes of one language rendered at once (a batch's workers) share that
// language's ICU formats: each date comes out whole.
TEST(LocaleTest, ManyThreadsFormatDatesAtOnce) {
  constexpr int kThreads = 6;
  // Sized in full before any thread starts, so each thread writes its own elements and the vector
  // never reallocates; no lock is needed.
  std::vector<std::string> got(kThreads * 20);
  std::vector<std::thread> threads;
  // Holds every thread until all six have arrived, so that their formatting overlaps.
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value; by reference, a thread could read it after the loop
    // had moved on.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        // A locale of its own each time, as every render makes one.
        auto loc = Locale::Of(t % 2 ? "sv" : "nl", {{"present", "-"}});
        got[static_cast<size_t>(t * 20 + i)] = loc->DateRange(month(2016, 1 + i % 12), std::nullopt);
      }
    });
  }
  // Joining comes first, since the checks read what the threads wrote.
  for (auto& th : threads) th.join();
  EXPECT_EQ(got[0], "jan 2016 \u2013 -");
  // Index 29 is thread 1, step 9: an odd thread uses Swedish, and month 1 + 9 is October.
  EXPECT_EQ(got[20 + 9], "okt. 2016 \u2013 -");
  for (size_t i = 0; i < got.size(); ++i) {
    // Threads alternate between two languages and write 20 entries each, so results repeat every
    // 40. Entry 85 (thread 4, step 5) must equal entry 5 (thread 0, step 5), both June in Dutch.
    EXPECT_EQ(got[i], got[i % 40]) << i;
  }
}

TEST(LocaleTest, WordStylesTakeTheLanguage) {
  const std::string styles =
      "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" "
      "w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:widowControl/></w:pPr></w:pPrDefault>"
      "</w:docDefaults><w:style/></w:styles>";
  // English leaves the text untouched, so "en-US" is not rewritten to "en".
  EXPECT_EQ(LocalizeWordStyles(styles, *Locale::English()), styles);
  EXPECT_EQ(LocalizeWordStyles(styles, *Locale::Of("de-CH")),
            "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"de-CH\" w:eastAsia=\"en-US\" "
            "w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:widowControl/></w:pPr></w:pPrDefault>"
            "</w:docDefaults><w:style/></w:styles>");
  // An East Asian language sets the eastAsia attribute as well as the main one; German above
  // changed only the latter.
  EXPECT_EQ(LocalizeWordStyles(styles, *Locale::Of("ja")),
            "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"ja\" w:eastAsia=\"ja\" "
            "w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:widowControl/></w:pPr></w:pPrDefault>"
            "</w:docDefaults><w:style/></w:styles>");
  // A right-to-left language sets the bidi attribute and also adds a w:bidi element to the
  // paragraph defaults.
  EXPECT_EQ(LocalizeWordStyles(styles, *Locale::Of("he")),
            "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"he\" w:eastAsia=\"en-US\" "
            "w:bidi=\"he\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:bidi/><w:widowControl/></w:pPr>"
            "</w:pPrDefault></w:docDefaults><w:style/></w:styles>");
  // With no document defaults to edit, the input comes back unchanged even for Hebrew.
  EXPECT_EQ(LocalizeWordStyles("<w:styles/>", *Locale::Of("he")), "<w:styles/>");
}

}  // namespace
}  // namespace quillet::generators
