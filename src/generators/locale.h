// The language of a resume's printed words: everything a template prints
// that the person did not write (month names and date forms, "Present",
// the default section titles, "Page N of M", labels such as
// "Technologies"), chosen by the resume's layout.locale (a BCP 47 tag) and
// overridden word by word by its layout.labels.
//
// English is built in and costs nothing: its dates are the formatters' own
// and no ICU data is touched. Any other language formats its dates with
// ICU (month names, abbreviations and the order of month and year from
// CLDR), loaded the first time a date of that language is printed and
// shared by every resume of the process in that language.
//
//   auto loc = LocaleOf(resume);           // English when layout.locale is unset
//   loc->Label("present");                 // "heute" for "de"
//   loc->ShortDate(d);                     // "Okt. 2016"
#ifndef QUILLET_SRC_GENERATORS_LOCALE_H_
#define QUILLET_SRC_GENERATORS_LOCALE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/record.h"
#include "src/resume/resume.h"

namespace quillet::generators {

namespace locale_internal {
struct Words;
struct Dates;
}  // namespace locale_internal

class Locale {
 public:
  // English ("en"), without overrides.
  static std::shared_ptr<const Locale> English();
  // The locale of `tag` (a BCP 47 tag; empty is English) with `labels` over
  // its words. A tag of a language without built-in words uses the English
  // words (MissingWords names them); its dates still come from ICU.
  static std::shared_ptr<const Locale> Of(std::string_view tag, const base::StringMap& labels = {});

  // The tag as the documents declare it: "en" for English by default, else
  // the tag as given ("de-CH").
  const std::string& tag() const { return tag_; }
  // The language subtag, lower case: "de" for "de-CH".
  const std::string& language() const { return language_; }
  // True for the built-in English (no ICU on any path).
  bool IsEnglish() const { return english_; }
  // True for a language written right to left (Arabic, Hebrew, Persian, Urdu, ...).
  bool RightToLeft() const { return rtl_; }
  // "rtl" or "ltr", for HTML's dir attribute.
  std::string_view Direction() const { return rtl_ ? "rtl" : "ltr"; }

  // The word for `key` (see LabelKeys): the resume's own label, else the
  // language's, else the English one; an unknown key is returned as it is.
  std::string Label(std::string_view key) const;
  // The word followed by the language's colon ("Technologies:",
  // "Technologies\u00A0:" in French, "技术栈：" in Chinese).
  std::string LabelColon(std::string_view key) const;
  // The page footer split around its two numbers: {"Page ", " of ", ""},
  // {"第 ", " 页，共 ", " 页"}.
  std::vector<std::string> PageParts() const;
  // "<name> – Resume", "<name> – Lebenslauf"; the word alone without a name.
  std::string DocumentTitle(std::string_view name) const;

  // The keys whose word is the English one only because this language has
  // none and the resume gives none: empty for every built-in language.
  std::vector<std::string> MissingWords() const;

  // A date as the templates print it: "" when unset, the year alone for a
  // year ("2016", "2016年"), else the month and year, abbreviated ("Oct
  // 2016", "oct. 2016", "2016年10月") or written out ("October 2016").
  std::string ShortDate(const resume::PartialDate& d) const;
  std::string LongDate(const resume::PartialDate& d) const;
  // A span of two dates with `separator` between them: "Oct 2016 – Present";
  // the start alone when the end repeats it; "" when neither is set. An
  // unset end is the word for "present".
  // `escape`, when given, is applied to each date and word (not to the
  // separator), for a format whose text needs it.
  std::string DateRange(const resume::PartialDate& start, const std::optional<resume::PartialDate>& end,
                        std::string_view separator = " \u2013 ",
                        const std::function<std::string(std::string_view)>& escape = {}) const;

  // TeX's names of the language: polyglossia's ("german") with its options
  // ("variant=swiss", possibly empty), and babel's ("ngerman"). Empty for
  // English and for a language TeX has no name for here.
  std::string_view PolyglossiaName() const;
  std::string PolyglossiaOptions() const;
  std::string_view BabelName() const;

  // Every key a template may ask Label for, in a stable order.
  static const std::vector<std::string>& LabelKeys();
  // The languages with built-in words ("en", "fr", ..., "zh-Hant").
  static std::vector<std::string> BuiltInLanguages();

  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  // Use English() or Of().
  Locale(std::string tag, std::string language, std::string region, std::string script, bool english, bool rtl,
         const locale_internal::Words* words, base::StringMap labels);

 private:
  locale_internal::Dates& dates() const;

  std::string tag_;
  std::string language_;
  std::string region_;  // upper case, "CH"; may be empty
  std::string script_;  // title case, "Hans"; may be empty
  bool english_;
  bool rtl_;
  const locale_internal::Words* words_;  // null: English words
  base::StringMap labels_;
  mutable std::shared_ptr<locale_internal::Dates> dates_;
  mutable std::once_flag dates_once_;
};

// The locale of a resume: its layout.locale and layout.labels.
std::shared_ptr<const Locale> LocaleOf(const resume::Resume& r);

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_LOCALE_H_
