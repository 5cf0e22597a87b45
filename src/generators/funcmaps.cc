/*
 * Builds the tables of functions that the LaTeX, Markdown, DOCX and HTML templates call by name.
 * An entry pairs a declared signature with a lambda that unpacks its arguments through the small
 * helpers at the top and hands them to a formatter. Each builder adds the shared entries, then
 * those of its format, and last the ones that depend on a language, in English; that step replaces
 * date entries the map already holds, so it has to come at the end. The public functions return
 * copies of maps built once, and the overloads taking a locale lay that language over such a copy.
 */
#include "src/generators/funcmaps.h"

#include <cctype>
#include <initializer_list>

#include <fmt/format.h>

#include "src/base/utf8.h"
#include "src/generators/formatters.h"
#include "src/generators/record_values.h"
#include "src/resume/loader.h"
#include "src/tmpl/html_escape.h"
#include "src/tmpl/time_value.h"

namespace quillet::generators {

namespace {

using tmpl::Type;
using tmpl::Value;
using Args = std::span<const Value>;
using Impl = std::function<Value(Args)>;

// Builds one map entry; the implementation cannot fail.
void def(tmpl::FuncMap& m, const std::string& name, std::initializer_list<const Type*> params, const Type* result,
         Impl impl, bool variadic = false) {
  tmpl::Signature sig;
  sig.params = params;
  sig.variadic = variadic;
  sig.result = result;
  // Assignment replaces an entry of the same name, and addLocaleFuncs relies on it: with an insert
  // the first version would stay and a second language would have no effect. The wrapper lambda
  // turns the plain Value into the Result that MakeFunction takes.
  m[name] = tmpl::MakeFunction(name, sig, [impl = std::move(impl)](Args a) -> base::Result<Value> { return impl(a); });
}

// Short names for the types used in signatures. The type declared for a parameter must fit the
// helper that reads it, because the reading helpers for strings, lists and records do not test the
// type themselves.
const Type* S() { return Type::String(); }
const Type* Any() { return Type::Any(); }
const Type* Strs() { return TypeOf<std::vector<std::string>>(); }
// A record that must be present; the lambda reads it with rec.
template <typename T>
const Type* R() {
  return TypeOf<T>();
}
// A reference to a record that may be nil; the lambda reads it with opt.
template <typename T>
const Type* P() {
  return TypeOf<std::optional<T>>();
}

Value str(std::string s) { return Value::OwnedString(std::move(s)); }
Value strs(std::vector<std::string> v) { return OwnedListValue(std::move(v)); }
// The view does not own its bytes, so an entry that changes or keeps the text copies it into a
// std::string first.
std::string_view sv(const Value& v) { return v.AsString(); }
const std::vector<std::string>& list(const Value& v) { return ListOf<std::string>(v); }

// Precondition: the value, or what it refers to, is a T. The cast is unchecked and the pointer is
// not tested for null, so this fits parameters declared with R<T>(); use as for Any() parameters
// and opt for P<T>() ones.
template <typename T>
const T& rec(const Value& v) {
  return *static_cast<const T*>(v.Deref().object());
}

// An optional record argument (a reference that may be nil).
template <typename T>
std::optional<T> opt(const Value& v) {
  // The pointer is tested before anything is read, so nil becomes nullopt. A present record is
  // copied, which gives the formatters the std::optional they take.
  const void* p = v.object();
  if (p == nullptr) return std::nullopt;
  return *static_cast<const T*>(p);
}

// For "any value" parameters: the record of type T behind the value or a
// present reference to it, else null.
template <typename T>
const T* as(const Value& v) {
  // Types are compared by descriptor address before the cast, so a Location passed where a
  // DateRange is asked for gives null instead of misread memory. The result points at the record
  // itself and may be used just as long as that record lives.
  Value d = v.kind() == tmpl::Kind::kPointer ? v.Deref() : v;
  if (d.type() != TypeOf<T>() || d.object() == nullptr) return nullptr;
  return static_cast<const T*>(d.object());
}

bool isString(const Value& v) { return v.kind() == tmpl::Kind::kString; }

// The base FormatDates, with the format's own range rule.
template <typename RangeFn>
std::string formatDates(const Value& v, RangeFn range) {
  // A date range goes to the caller's rule, which is how LaTeX and each language bring their own
  // dash. A string is taken as a date already written out and merely trimmed. Anything else, nil
  // included, prints as nothing.
  if (const auto* r = as<resume::DateRange>(v)) return range(*r);
  if (isString(v)) return TrimSpace(v.AsString());
  return "";
}

// An empty esc is passed on when the caller gives none. A value that is no location prints as
// nothing, so templates can pass a field without testing it first.
std::string fmtLocationAny(const Value& v, const EscapeFunc& esc = {}) {
  if (const auto* loc = as<resume::Location>(v)) return baseFormatter::FormatLocation(*loc, esc);
  return "";
}

// The value unless it is nothing at all or exactly "", in which case the default.
Value defaultFn(Args a) {
  // The default is the first argument and the value the second, which suits a pipeline, where the
  // piped value comes last: .X | default "n/a". Just strings are tested for emptiness, so 0,
  // false, an empty list and a string holding one blank come back unchanged.
  const Value& v = a[1];
  bool missing = !v.valid() || (v.kind() == tmpl::Kind::kInterface && v.IsNil());
  if (missing || (isString(v) && v.AsString().empty())) return a[0];
  return v;
}

// Entries shared by several maps, added by name.
void addCommon(tmpl::FuncMap& m, std::initializer_list<std::string_view> names) {
  // A name without a branch below adds nothing and raises no error, so a new shared entry needs
  // both a branch here and its name in each builder's list.
  for (std::string_view n : names) {
    std::string name(n);
    if (name == "fmtDateRange") {
      def(m, name, {R<resume::DateRange>()}, S(),
          [](Args a) { return str(baseFormatter::FormatDateRange(rec<resume::DateRange>(a[0]))); });
    } else if (name == "fmtOptDateRange") {
      def(m, name, {P<resume::DateRange>()}, S(),
          [](Args a) { return str(baseFormatter::FormatOptionalDateRange(opt<resume::DateRange>(a[0]))); });
    } else if (name == "fmtDates") {
      def(m, name, {Any()}, S(),
          [](Args a) { return str(formatDates(a[0], [](const auto& r) { return baseFormatter::FormatDateRange(r); })); });
    } else if (name == "formatDate") {
      def(m, name, {R<resume::PartialDate>()}, S(),
          [](Args a) { return str(FormatDateLong(rec<resume::PartialDate>(a[0]))); });
    } else if (name == "formatDateShort") {
      def(m, name, {R<resume::PartialDate>()}, S(),
          [](Args a) { return str(FormatDateShort(rec<resume::PartialDate>(a[0]))); });
    } else if (name == "formatDateRange") {
      def(m, name, {R<resume::PartialDate>(), P<resume::PartialDate>()}, S(), [](Args a) {
        return str(baseFormatter::formatDateRangeInternal(rec<resume::PartialDate>(a[0]), opt<resume::PartialDate>(a[1])));
      });
    } else if (name == "hasSection") {
      def(m, name, {S(), R<resume::Resume>()}, Type::Bool(),
          [](Args a) { return Value::Bool(htmlFormatter::hasSection(sv(a[0]), rec<resume::Resume>(a[1]))); });
    } else if (name == "customSection") {
      // The custom section a section-order key names, or nil.
      def(m, name, {S(), R<resume::Resume>()}, P<resume::CustomSection>(), [](Args a) {
        // The value borrows the section inside the resume instead of copying it, so the resume
        // must outlive it. When no section has that key the null pointer becomes a typed nil,
        // which a template can test.
        const resume::CustomSection* s = resume::FindCustomSection(rec<resume::Resume>(a[1]), sv(a[0]));
        return Value::Borrow(TypeOf<std::optional<resume::CustomSection>>(), s);
      });
    } else if (name == "formatPostal") {
      def(m, name, {P<resume::Location>()}, S(),
          [](Args a) { return str(baseFormatter::FormatPostalAddress(opt<resume::Location>(a[0]))); });
    } else if (name == "formatPostalCity") {
      def(m, name, {P<resume::Location>()}, S(),
          [](Args a) { return str(baseFormatter::FormatPostalCityLine(opt<resume::Location>(a[0]))); });
    } else if (name == "fmtLocation") {
      def(m, name, {Any()}, S(), [](Args a) { return str(fmtLocationAny(a[0])); });
    } else if (name == "formatList") {
      def(m, name, {Strs()}, S(), [](Args a) { return str(baseFormatter::FormatList(list(a[0]))); });
    } else if (name == "join") {
      def(m, name, {S(), Strs()}, S(), [](Args a) { return str(baseFormatter::Join(sv(a[0]), list(a[1]))); });
    } else if (name == "skillNames" || name == "filterEmpty" || name == "filterEmpty2") {
      // Three names for one function: each returns what filterStrings leaves of the list, as a new
      // list.
      def(m, name, {Strs()}, Strs(), [](Args a) { return strs(filterStrings(list(a[0]))); });
    } else if (name == "formatGPA") {
      def(m, name, {P<resume::GPA>()}, S(),
          [](Args a) { return str(baseFormatter::FormatGPAStruct(opt<resume::GPA>(a[0]))); });
    } else if (name == "sanitizePhone") {
      def(m, name, {S()}, S(), [](Args a) { return str(baseFormatter::SanitizePhone(sv(a[0]))); });
    } else if (name == "title") {
      def(m, name, {S()}, S(), [](Args a) { return str(baseFormatter::Title(sv(a[0]))); });
    } else if (name == "upper") {
      def(m, name, {S()}, S(), [](Args a) { return str(baseFormatter::Upper(sv(a[0]))); });
    } else if (name == "lower") {
      def(m, name, {S()}, S(), [](Args a) { return str(baseFormatter::Lower(sv(a[0]))); });
    } else if (name == "trim") {
      def(m, name, {S()}, S(), [](Args a) { return str(TrimSpace(sv(a[0]))); });
    } else if (name == "webURL") {
      def(m, name, {S()}, S(), [](Args a) { return str(WebURL(sv(a[0]))); });
    } else if (name == "default") {
      def(m, name, {Any(), Any()}, Any(), defaultFn);
    } else if (name == "sortExperienceByOrder") {
      def(m, name, {R<base::Slice<resume::Experience>>()}, R<base::Slice<resume::Experience>>(), [](Args a) {
        // The order comes from SortExperienceByDate. Its result goes into a value that owns its
        // records, so it stays valid after the temporaries of this lambda are gone. Projects and
        // education below follow the same pattern.
        return OwnedListValue<resume::Experience>(
            baseFormatter::SortExperienceByDate(base::Slice<resume::Experience>(ListOf<resume::Experience>(a[0]))));
      });
    } else if (name == "sortProjectsByOrder") {
      def(m, name, {R<base::Slice<resume::Project>>()}, R<base::Slice<resume::Project>>(), [](Args a) {
        return OwnedListValue<resume::Project>(
            baseFormatter::SortProjectsByDate(base::Slice<resume::Project>(ListOf<resume::Project>(a[0]))));
      });
    } else if (name == "sortEducationByOrder") {
      def(m, name, {R<base::Slice<resume::Education>>()}, R<base::Slice<resume::Education>>(), [](Args a) {
        return OwnedListValue<resume::Education>(
            baseFormatter::SortEducationByDate(base::Slice<resume::Education>(ListOf<resume::Education>(a[0]))));
      });
    } else if (name == "add") {
      def(m, name, {Type::Int(), Type::Int()}, Type::Int(), [](Args a) { return Value::Int(a[0].AsInt() + a[1].AsInt()); });
    } else if (name == "extractDisplayURL") {
      def(m, name, {S()}, S(), [](Args a) { return str(ExtractDisplayURL(sv(a[0]))); });
    }
  }
}

// Tells addLocaleFuncs which extras a map gets: kLaTeX changes escaping and dash and adds the TeX
// language names, kDOCX replaces three line functions, and the other two take neither branch.
enum class MapKind { kLaTeX, kMarkdown, kDOCX, kHTML };

// The entries that print in a language: the dates of the functions `m`
// already has, and the language functions. `loc` is kept alive by the
// entries that use it.
void addLocaleFuncs(tmpl::FuncMap& m, MapKind kind, std::shared_ptr<const Locale> loc) {
  using resume::DateRange;
  using resume::PartialDate;
  // For a language other than English this function runs twice on a map: once from the builder
  // with English, then from localized, whose entries replace the first ones.
  const bool latex = kind == MapKind::kLaTeX;
  // LaTeX's own range takes TeX's dash; its words are escaped. The other
  // formats' dates are plain text that their templates escape.
  std::function<std::string(std::string_view)> esc;
  // Stays empty for the other formats. Calling an empty std::function throws, so the date lambdas
  // below test esc before they use it.
  if (latex) esc = [](std::string_view s) { return latexFormatter::EscapeText(s); };
  // Date entries are replaced just where the map has them, so no map gains a name its builder left
  // out: the HTML map has no fmtDates and the LaTeX map no formatDate, and both stay that way.
  auto has = [&](const char* name) { return m.contains(name); };
  // Captures by value, because the entries live on in the map long after this call returns. The
  // separator arrives as a view and is needed during the call alone; the entries hold their own
  // string for it.
  auto range = [loc, esc](const PartialDate& start, const std::optional<PartialDate>& end, std::string_view sep) {
    return loc->DateRange(start, end, sep, esc);
  };
  const std::string texSep = " \\textendash\\ ";
  const std::string sep = " \u2013 ";
  // Used by fmtDateRange and fmtDates. The entries fmtOptDateRange and formatDateRange take the
  // plain en dash in every format, so in a LaTeX map the two pairs separate their dates
  // differently.
  std::string rangeSep = latex ? texSep : sep;
  auto shortDate = [loc, esc](const PartialDate& d) { return esc ? esc(loc->ShortDate(d)) : loc->ShortDate(d); };
  if (has("fmtDateRange")) {
    def(m, "fmtDateRange", {R<DateRange>()}, S(), [range, rangeSep](Args a) {
      const auto& r = rec<DateRange>(a[0]);
      return str(range(r.start, r.end, rangeSep));
    });
  }
  if (has("fmtOptDateRange")) {
    // An absent range prints as nothing. That differs from a present range without an end date,
    // which still goes to the locale.
    def(m, "fmtOptDateRange", {P<DateRange>()}, S(), [range, sep](Args a) {
      auto r = opt<DateRange>(a[0]);
      return str(r ? range(r->start, r->end, sep) : "");
    });
  }
  if (has("fmtDates")) {
    def(m, "fmtDates", {Any()}, S(), [range, rangeSep](Args a) {
      // Capturing by reference is enough here, since formatDates calls the inner lambda before it
      // returns.
      return str(formatDates(a[0], [&](const DateRange& r) { return range(r.start, r.end, rangeSep); }));
    });
  }
  if (has("formatDate")) {
    def(m, "formatDate", {R<PartialDate>()}, S(), [loc, esc](Args a) {
      std::string d = loc->LongDate(rec<PartialDate>(a[0]));
      // The finished date is escaped as a whole, after the locale has put it together.
      return str(esc ? esc(d) : d);
    });
  }
  if (has("formatDateShort")) {
    def(m, "formatDateShort", {R<PartialDate>()}, S(), [shortDate](Args a) { return str(shortDate(rec<PartialDate>(a[0]))); });
  }
  if (has("formatDateRange")) {
    def(m, "formatDateRange", {R<PartialDate>(), P<PartialDate>()}, S(), [range, sep](Args a) {
      return str(range(rec<PartialDate>(a[0]), opt<PartialDate>(a[1]), sep));
    });
  }
  if (kind == MapKind::kDOCX) {
    // These three lines contain dates or words that depend on the language, so they get the
    // locale; contactLine, certLine, expCompanyLine and langLine stay as the builder made them.
    // The formatter receives a raw pointer, which the captured shared_ptr keeps valid.
    def(m, "eduHeader", {R<resume::Education>()}, S(),
        [loc](Args a) { return str(docxFormatter::EduHeader(rec<resume::Education>(a[0]), loc.get())); });
    def(m, "thesisLine", {P<resume::Thesis>()}, S(),
        [loc](Args a) { return str(docxFormatter::ThesisLine(opt<resume::Thesis>(a[0]), loc.get())); });
    def(m, "expTitleLine", {R<resume::Experience>()}, S(),
        [loc](Args a) { return str(docxFormatter::ExpTitleLine(rec<resume::Experience>(a[0]), loc.get())); });
  }
  // From here on the entries do not depend on what the map already holds: label through docTitle
  // go into the maps of all four formats.
  def(m, "label", {S()}, S(), [loc](Args a) { return str(loc->Label(sv(a[0]))); });
  def(m, "labelColon", {S()}, S(), [loc](Args a) { return str(loc->LabelColon(sv(a[0]))); });
  def(m, "pageParts", {}, Strs(), [loc](Args) { return strs(loc->PageParts()); });
  def(m, "locale", {}, S(), [loc](Args) { return str(loc->tag()); });
  def(m, "textDir", {}, S(), [loc](Args) { return str(std::string(loc->Direction())); });
  def(m, "docTitle", {S()}, S(), [loc](Args a) { return str(loc->DocumentTitle(TrimSpace(sv(a[0])))); });
  if (latex) {
    // Replaces the builder's version so that the locale reaches the formatter, which adds a word
    // of its own: "(Remote)" in English.
    def(m, "formatLocationFull", {P<resume::Location>()}, S(),
        [loc](Args a) { return str(latexFormatter::FormatLocationFull(opt<resume::Location>(a[0]), loc.get())); });
    def(m, "texLanguage", {}, S(), [loc](Args) { return str(std::string(loc->PolyglossiaName())); });
    def(m, "texLanguageOptions", {}, S(), [loc](Args) { return str(loc->PolyglossiaOptions()); });
    def(m, "babelLanguage", {}, S(), [loc](Args) { return str(std::string(loc->BabelName())); });
  }
}

// The URI behind a Link, a present reference to one, or a string.
std::optional<std::string> linkTarget(const Value& v) {
  // A link without an address gives an empty string, a value of another type gives nullopt.
  // Callers print nothing for nullopt and leave the empty address to the formatter.
  if (const auto* l = as<resume::Link>(v)) return l->uri;
  if (isString(v)) return std::string(v.AsString());
  return std::nullopt;
}

}  // namespace

// The type that the safeHTML entry puts on its result, which sets it apart from an ordinary
// string.
const tmpl::Type* SafeHTMLType() { return tmpl::HTMLType(); }

// The shared list leaves out names such as join, formatList and formatGPA, because LaTeX needs
// versions that escape and defines them below.
static tmpl::FuncMap buildLaTeXFuncs() {
  tmpl::FuncMap m;
  addCommon(m, {"webURL", "title", "upper", "lower", "trim", "filterEmpty", "default", "skillNames", "extractDisplayURL",
                "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder", "add", "sanitizePhone", "customSection", "hasSection",
                "formatDateShort", "fmtOptDateRange"});
  // One lambda serves two names, so escape and escapeLatexChars cannot drift apart.
  auto escape = [](Args a) { return str(latexFormatter::EscapeText(sv(a[0]))); };
  def(m, "escape", {S()}, S(), escape);
  def(m, "escapeLatexChars", {S()}, S(), escape);
  // This entry, fmtDates and formatDateRange put their names into the map; addLocaleFuncs at the
  // end finds them there and replaces the functions with those of the English locale. Removing one
  // here would remove the name altogether.
  def(m, "fmtDateRange", {R<resume::DateRange>()}, S(),
      [](Args a) { return str(latexFormatter::FormatDateRange(rec<resume::DateRange>(a[0]))); });
  def(m, "fmtDates", {Any()}, S(),
      [](Args a) { return str(formatDates(a[0], [](const auto& r) { return latexFormatter::FormatDateRange(r); })); });
  def(m, "formatDateRange", {R<resume::PartialDate>(), P<resume::PartialDate>()}, S(), [](Args a) {
    return str(baseFormatter::formatDateRangeInternal(rec<resume::PartialDate>(a[0]), opt<resume::PartialDate>(a[1])));
  });
  // Not among the names addLocaleFuncs replaces, so the numeric form, such as 03/05/2021, is the
  // same in every language.
  def(m, "fmtDateLegal", {R<resume::PartialDate>()}, S(),
      [](Args a) { return str(latexFormatter::FormatDateLegal(rec<resume::PartialDate>(a[0]))); });
  // Escapes the items but not the separator, so a template can pass TeX source such as " \cdot "
  // between them.
  def(m, "join", {S(), Strs()}, S(), [](Args a) { return str(latexFormatter::JoinEscaped(sv(a[0]), list(a[1]))); });
  def(m, "formatList", {Strs()}, S(), [](Args a) { return str(latexFormatter::FormatList(list(a[0]))); });
  // Takes a string and prints nothing for a Link record; fmtLinkWithDomain below accepts both
  // through linkTarget.
  def(m, "fmtLink", {Any()}, S(),
      [](Args a) { return str(isString(a[0]) ? latexFormatter::FormatLink(a[0].AsString()) : ""); });
  def(m, "fmtLinkWithDomain", {Any()}, S(), [](Args a) {
    auto target = linkTarget(a[0]);
    return str(target ? latexFormatter::FormatLinkWithDomain(*target) : "");
  });
  // The escaper is handed down to the base formatter instead of being applied to its result.
  def(m, "fmtLocation", {Any()}, S(),
      [](Args a) { return str(fmtLocationAny(a[0], [](std::string_view s) { return latexFormatter::EscapeText(s); })); });
  def(m, "formatPostal", {P<resume::Location>()}, S(), [](Args a) {
    return str(baseFormatter::FormatPostalAddress(opt<resume::Location>(a[0]),
                                                  [](std::string_view s) { return latexFormatter::EscapeText(s); }));
  });
  def(m, "formatLocationFull", {P<resume::Location>()}, S(),
      [](Args a) { return str(latexFormatter::FormatLocationFull(opt<resume::Location>(a[0]))); });
  def(m, "formatLocationShort", {P<resume::Location>()}, S(),
      [](Args a) { return str(latexFormatter::FormatLocationShort(opt<resume::Location>(a[0]))); });
  def(m, "formatGPA", {P<resume::GPA>()}, S(),
      [](Args a) { return str(latexFormatter::FormatGPAStruct(opt<resume::GPA>(a[0]))); });
  def(m, "employmentType", {S()}, S(), [](Args a) { return str(EmploymentType(sv(a[0]))); });
  def(m, "linkLabel", {S()}, S(), [](Args a) { return str(LinkLabel(sv(a[0]))); });
  // The target argument of \href for a link whose text the template writes
  // itself (a linked company or title): the URL trimmed, then escaped; empty
  // (a link to nothing) for an address no link may point at.
  def(m, "escapeURL", {S()}, S(), [](Args a) {
    // The address is judged before it is escaped, since EscapeURL adds backslashes that are not
    // part of the URL, for example \# for #.
    std::string url = TrimSpace(sv(a[0]));
    return str(IsSafeLinkURL(url) ? latexFormatter::EscapeURL(WebURL(url)) : "");
  });
  // The clock is read at each call. The map itself is built once per process, so a time taken
  // while building would grow stale.
  def(m, "now", {}, tmpl::TimeType(), [](Args) { return tmpl::MakeTime(base::LocalNow()); });
  // Has to follow the date entries above, because it replaces just those it finds.
  addLocaleFuncs(m, MapKind::kLaTeX, Locale::English());
  return m;
}

// Most entries are the shared ones. Their text is not Markdown-escaped by the shared functions, so
// a template applies escape itself where it needs it.
static tmpl::FuncMap buildMarkdownFuncs() {
  tmpl::FuncMap m;
  addCommon(m, {"webURL", "fmtDateRange", "fmtOptDateRange", "fmtDates", "formatDate", "formatDateShort", "fmtLocation",
                "formatList", "join", "skillNames", "filterEmpty", "filterEmpty2", "extractDisplayURL", "formatGPA",
                "sanitizePhone", "title", "upper", "lower", "trim", "default", "sortExperienceByOrder",
                "sortProjectsByOrder", "sortEducationByOrder", "add", "customSection", "hasSection", "formatPostal"});
  def(m, "escape", {S()}, S(), [](Args a) { return str(markdownFormatter::EscapeText(sv(a[0]))); });
  def(m, "fmtLink", {Any()}, S(),
      [](Args a) { return str(isString(a[0]) ? markdownFormatter::FormatLink(a[0].AsString()) : ""); });
  // Produces the same output as fmtLink for a string; the difference is that it also takes a Link
  // record or a reference to one.
  def(m, "fmtLinkWithDomain", {Any()}, S(), [](Args a) {
    auto target = linkTarget(a[0]);
    return str(target ? markdownFormatter::FormatLink(*target) : "");
  });
  def(m, "bold", {S()}, S(), [](Args a) { return str(markdownFormatter::Bold(sv(a[0]))); });
  def(m, "italic", {S()}, S(), [](Args a) { return str(markdownFormatter::Italic(sv(a[0]))); });
  addLocaleFuncs(m, MapKind::kMarkdown, Locale::English());
  return m;
}

// The base versions of the date-bearing lines defined below are replaced by addLocaleFuncs at the
// end, which passes the English locale to the same formatter functions.
static tmpl::FuncMap buildDOCXFuncs() {
  tmpl::FuncMap m;
  addCommon(m, {"webURL", "upper", "lower", "title", "trim", "filterEmpty", "join", "skillNames", "default", "fmtDateRange",
                "fmtDates", "fmtLocation", "formatGPA", "sortExperienceByOrder", "sortProjectsByOrder",
                "sortEducationByOrder", "sanitizePhone", "add", "extractDisplayURL", "customSection", "hasSection",
                "formatDateShort", "fmtOptDateRange", "formatPostal"});
  def(m, "escape", {S()}, S(), [](Args a) { return str(docxFormatter::EscapeText(sv(a[0]))); });
  // The address of a HYPERLINK field, before XML escaping: trimmed, with the
  // field's own quoting of " and \; empty (no link) for an address no link
  // may point at.
  def(m, "linkURL", {S()}, S(), [](Args a) {
    // The address is tested in the form WebURL gives it, which is the form written out. Quoting
    // comes last: a"b\c becomes a\"b\\c. XML escaping is left to the template, so the two layers
    // do not mix.
    std::string url = WebURL(sv(a[0]));
    if (!IsSafeLinkURL(url)) return str("");
    std::string out;
    for (char c : url) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return str(std::move(out));
  });
  def(
      m, "dict", {Any()}, Type::AnyMap(),
      [](Args a) {
        std::map<std::string, Value, std::less<>> entries;
        // Arguments are read in pairs of key and value. The test on i + 1 drops a last key without
        // a value and holds for an empty list too: "a" 1 "b" gives a map with just a. A pair whose
        // key is no string is skipped, and of equal keys the later one wins.
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
          if (isString(a[i])) entries[std::string(a[i].AsString())] = a[i + 1];
        }
        return tmpl::ValueMap::Make(std::move(entries));
      },
      /*variadic=*/true);
  // Text inside a CSS string in double quotes (a print page's page footer):
  // every ASCII byte but letters, digits and spaces as a hexadecimal
  // escape, so that no quote, backslash or tag can end the string or the
  // style sheet; control characters dropped.
  def(m, "cssString", {S()}, S(), [](Args a) {
    std::string out;
    // Read as unsigned char because a plain char may be negative, which would pass the test for
    // control characters and is not valid input for isalnum.
    for (unsigned char c : sv(a[0])) {
      if (c < 0x20 || c == 0x7f) continue;
      // Bytes from 0x80 up are let through before isalnum sees them, so UTF-8 sequences stay whole
      // whatever the C locale says.
      if (c >= 0x80 || std::isalnum(c) || c == ' ') {
        out.push_back(static_cast<char>(c));
      } else {
        // The blank ends the escape and is consumed by the CSS parser. A quote before the letter a
        // gives \22 a; without the blank, \22a would be read as the single character U+022A.
        out += fmt::format("\\{:x} ", c);
      }
    }
    return str(std::move(out));
  });
  def(m, "contactLine", {R<resume::Contact>()}, S(),
      [](Args a) { return str(docxFormatter::ContactLine(rec<resume::Contact>(a[0]))); });
  def(m, "certLine", {R<resume::Certification>()}, S(),
      [](Args a) { return str(docxFormatter::CertLine(rec<resume::Certification>(a[0]))); });
  // Gets its name into the map and is then replaced with a version that carries the locale, as are
  // thesisLine and expTitleLine.
  def(m, "eduHeader", {R<resume::Education>()}, S(),
      [](Args a) { return str(docxFormatter::EduHeader(rec<resume::Education>(a[0]))); });
  def(m, "thesisLine", {P<resume::Thesis>()}, S(),
      [](Args a) { return str(docxFormatter::ThesisLine(opt<resume::Thesis>(a[0]))); });
  def(m, "expTitleLine", {R<resume::Experience>()}, S(),
      [](Args a) { return str(docxFormatter::ExpTitleLine(rec<resume::Experience>(a[0]))); });
  def(m, "expCompanyLine", {R<resume::Experience>()}, S(),
      [](Args a) { return str(docxFormatter::ExpCompanyLine(rec<resume::Experience>(a[0]))); });
  def(m, "langLine", {R<resume::Language>()}, S(),
      [](Args a) { return str(docxFormatter::LangLine(rec<resume::Language>(a[0]))); });
  addLocaleFuncs(m, MapKind::kDOCX, Locale::English());
  return m;
}

// Besides the formatters this map offers general string tests and replacement, which the other
// three do not have.
static tmpl::FuncMap buildHTMLFuncs() {
  tmpl::FuncMap m;
  addCommon(m, {"webURL", "formatDate", "formatDateShort", "formatDateRange", "fmtDateRange", "fmtOptDateRange", "fmtLocation",
                "formatList", "join", "skillNames", "filterEmpty", "lower", "upper", "title", "trim", "formatGPA",
                "sanitizePhone", "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder", "default", "customSection",
                "hasSection", "formatPostal", "formatPostalCity"});
  def(m, "escape", {S()}, S(), [](Args a) { return str(htmlFormatter::EscapeText(sv(a[0]))); });
  // Copies the text unchanged into a value of the HTML type. Nothing is escaped or filtered here,
  // so it is meant for text that is already finished markup; use escape for plain text.
  def(m, "safeHTML", {S()}, SafeHTMLType(),
      [](Args a) { return Value::OwnedString(SafeHTMLType(), std::string(a[0].AsString())); });
  def(m, "calculateDuration", {R<resume::PartialDate>(), P<resume::PartialDate>()}, S(), [](Args a) {
    return str(baseFormatter::CalculateDuration(rec<resume::PartialDate>(a[0]), opt<resume::PartialDate>(a[1])));
  });
  def(m, "formatLocation", {P<resume::Location>()}, S(),
      [](Args a) { return str(htmlFormatter::FormatLocation(opt<resume::Location>(a[0]))); });
  def(m, "replace", {S(), S(), S()}, S(), [](Args a) {
    // A copy of the subject, which both branches below cut pieces from by offset.
    std::string s(a[0].AsString());
    std::string_view from = a[1].AsString(), to = a[2].AsString();
    if (from.empty()) {
      // Go's strings.ReplaceAll with an empty old string inserts `to` around every rune.
      std::string out(to);
      // A byte that does not start a valid encoding counts as one rune.
      for (size_t i = 0; i < s.size();) {
        // The length in bytes of the rune at i, by which the loop advances. Replacing "" with "-"
        // in "ab" gives "-a-b-": one before the first rune and one after each.
        size_t n = base::DecodeRune(std::string_view(s).substr(i)).second;
        out.append(s, i, n).append(to);
        i += n;
      }
      return str(std::move(out));
    }
    std::string out;
    size_t pos = 0;
    // The search goes on behind the match, so neither overlapping matches nor the inserted text
    // are looked at again: replacing "aa" with "b" in "aaa" gives "ba".
    for (size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
      out.append(s, pos, at - pos).append(to);
    }
    // Adds what follows the last match; with no match pos is still 0 and the whole string is
    // copied.
    out.append(s, pos);
    return str(std::move(out));
  });
  // Matching is by bytes and respects case. An empty second argument is true here as well as in
  // hasSuffix and contains.
  def(m, "hasPrefix", {S(), S()}, Type::Bool(), [](Args a) { return Value::Bool(a[0].AsString().starts_with(a[1].AsString())); });
  def(m, "hasSuffix", {S(), S()}, Type::Bool(), [](Args a) { return Value::Bool(a[0].AsString().ends_with(a[1].AsString())); });
  def(m, "contains", {S(), S()}, Type::Bool(),
      [](Args a) { return Value::Bool(a[0].AsString().find(a[1].AsString()) != std::string_view::npos); });
  def(m, "formatLink", {S()}, S(), [](Args a) { return str(htmlFormatter::FormatLink(sv(a[0]))); });
  def(m, "fmtLink", {Any()}, S(),
      [](Args a) { return str(isString(a[0]) ? htmlFormatter::FormatLink(a[0].AsString()) : ""); });
  // Returns its argument, so the skill categories keep the order they have in the resume. The
  // links entry below does the same with its strings.
  def(m, "sortSkillsByOrder", {R<base::Slice<resume::SkillCategory>>()}, R<base::Slice<resume::SkillCategory>>(),
      [](Args a) { return a[0]; });
  def(m, "sortLinksByOrder", {Strs()}, Strs(), [](Args a) { return a[0]; });
  // A nil layout is accepted and gives the default classes.
  def(m, "layoutClass", {P<resume::Layout>()}, S(),
      [](Args a) { return str(htmlFormatter::layoutClass(opt<resume::Layout>(a[0]))); });
  def(m, "containsSection", {S(), Strs()}, Type::Bool(),
      [](Args a) { return Value::Bool(htmlFormatter::containsSection(sv(a[0]), list(a[1]))); });
  addLocaleFuncs(m, MapKind::kHTML, Locale::English());
  return m;
}

// The entries hold no state, so each map is built once and handed out as a
// copy (a copy shares the immutable function objects).
tmpl::FuncMap LaTeXFuncs() {
  // Initialisation of a local static runs once even when several threads arrive together. The map
  // is never deleted, so it remains usable while other statics are destroyed at exit. Returning by
  // value lets a caller add entries without touching the shared map.
  static const tmpl::FuncMap* m = new tmpl::FuncMap(buildLaTeXFuncs());
  return *m;
}

tmpl::FuncMap MarkdownFuncs() {
  static const tmpl::FuncMap* m = new tmpl::FuncMap(buildMarkdownFuncs());
  return *m;
}

tmpl::FuncMap DOCXFuncs() {
  static const tmpl::FuncMap* m = new tmpl::FuncMap(buildDOCXFuncs());
  return *m;
}

tmpl::FuncMap HTMLFuncs() {
  static const tmpl::FuncMap* m = new tmpl::FuncMap(buildHTMLFuncs());
  return *m;
}

namespace {

// Takes the map by value, so the language is laid over the caller's copy and the cached English
// map stays as it was. The builders already applied English, so a null locale or the English one
// returns the copy unchanged. The comparison is by pointer, not by language tag.
tmpl::FuncMap localized(tmpl::FuncMap m, MapKind kind, const std::shared_ptr<const Locale>& loc) {
  if (loc && loc != Locale::English()) addLocaleFuncs(m, kind, loc);
  return m;
}

}  // namespace

// The kind must belong to the map passed with it: it decides on escaping, dash and extra entries,
// and localized cannot check that the two agree. The three overloads below pair them in the same
// way.
tmpl::FuncMap LaTeXFuncs(const std::shared_ptr<const Locale>& loc) {
  return localized(LaTeXFuncs(), MapKind::kLaTeX, loc);
}
tmpl::FuncMap MarkdownFuncs(const std::shared_ptr<const Locale>& loc) {
  return localized(MarkdownFuncs(), MapKind::kMarkdown, loc);
}
tmpl::FuncMap DOCXFuncs(const std::shared_ptr<const Locale>& loc) {
  return localized(DOCXFuncs(), MapKind::kDOCX, loc);
}
// With kHTML the dates are plain text in the chosen language, and escaping remains the template's
// task.
tmpl::FuncMap HTMLFuncs(const std::shared_ptr<const Locale>& loc) {
  return localized(HTMLFuncs(), MapKind::kHTML, loc);
}

}  // namespace quillet::generators
