/*
 * Converts between the JSON Resume format and the program's own Resume record, in both directions,
 * and collects notes on what could not be carried over. Reading walks the top-level keys in
 * document order, hands each entry to a small reader, and holds awards back until the institutions
 * they attach to are known. Writing emits basics first, then the sections in the requested order,
 * then meta. Details the standard has no key for travel in extra keys such as locationParts,
 * specializations and meta.quillet, which the reader checks or merges, so the two halves must
 * change together.
 */
#include "src/resume/jsonresume.h"

#include <algorithm>
#include <array>
#include <optional>

#include "src/base/gofmt.h"
#include "src/base/json.h"
#include "src/base/json_codec.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/resume/loader.h"
#include "src/resume/markdown.h"

namespace quillet::resume {

namespace {

using base::JSONValue;
using base::JSONWriter;
using Kind = JSONValue::Kind;

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
// The reader gives this employment type to entries of the volunteer list, and the writer leaves
// employmentType out there for exactly this spelling. Both sides have to share the constant for
// the value to survive a round trip.
constexpr std::string_view kVolunteer = "Volunteer";

// The result is a view into data, so the caller's buffer must outlive it. Detection and import
// both go through here, so a document that starts with the mark is treated alike by each.
std::string_view withoutBOM(std::string_view data) {
  if (data.starts_with(kBOM)) data.remove_prefix(kBOM.size());
  return data;
}

// Bytes outside A to Z are copied as they are, so multi-byte UTF-8 text stays intact and the
// length never changes.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Letter case and surrounding space are ignored, so " Volunteering " counts. The writer uses this
// only to choose the list a role goes into; a spelling other than kVolunteer is still written out
// beside it.
bool isVolunteerType(std::string_view employment_type) {
  std::string t = lowerASCII(base::TrimSpaceView(employment_type));
  return t == "volunteer" || t == "volunteering";
}

// An ISO 3166-1 alpha-2 code as the standard's countryCode expects ("DE").
bool looksLikeCountryCode(std::string_view s) {
  // Only the shape is tested, not membership in the standard's list: "DE" passes, while "de" and
  // "Germany" do not and are written under "country" instead.
  return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

// ---------------------------------------------------------------------------
// Locations.
//
// A position's location is one string in the standard ("Menlo Park, CA");
// the record splits it into city, state and country at commas, the way the
// Markdown reader reads a location line. Pieces beyond the third stay with
// the country rather than being dropped.

Location locationFromString(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The loop runs one step past the last character so that the end of the text closes the final
  // piece just as a comma would. Empty text therefore still yields one empty piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      pieces.push_back(base::TrimSpace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  Location loc;
  // At least one piece always exists, so this index needs no check even for empty text.
  loc.city = pieces[0];
  if (pieces.size() >= 2) loc.state = pieces[1];
  // For "A, B, C, D" the city is A, the state is B and the country becomes "C, D".
  for (size_t k = 2; k < pieces.size(); ++k) {
    if (!loc.country.empty()) loc.country += ", ";
    loc.country += pieces[k];
  }
  return loc;
}

// Empty parts are skipped, so the text does not tell which field a piece came from. City "Berlin"
// with country "DE" gives "Berlin, DE", which locationFromString would read back as city and
// state. The writer detects that case with sameLocation and adds locationParts.
std::string locationToString(const Location& loc) {
  std::string out;
  for (const std::string* part : {&loc.city, loc.state.empty() ? &loc.province : &loc.state, &loc.country}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out;
}

// Used to test whether a location survives the trip through its string. locationFromString never
// sets province or remote, so a location with either of them compares unequal and gets its exact
// form written too.
bool sameLocation(const Location& a, const Location& b) {
  return a.city == b.city && a.state == b.state && a.province == b.province && a.country == b.country &&
         a.remote == b.remote;
}

// ---------------------------------------------------------------------------
// Dates.

// "2021", "2021-03" or "2021-03-15" by precision; nullopt (with a reason)
// when the standard's date pattern cannot hold the date.
std::optional<std::string> isoDate(const PartialDate& d, std::string& why) {
  // A reason in why does not imply failure. An unusable year gives a reason and no text, while a
  // dropped time of day gives a reason together with the shortened date, so the caller has to look
  // at both results.
  base::CivilTime c = d.time.Civil();
  // The year is checked before any text is made, so a date outside 1000 to 2999 is left out whole
  // rather than cut to a misleading form.
  if (c.year < 1000 || c.year > 2999) {
    why = "the year " + std::to_string(c.year) + " cannot be written as a JSON Resume date";
    return std::nullopt;
  }
  std::string text = d.CanonicalText();
  if (d.precision == PrecisionYear || d.precision == PrecisionMonth) return text;
  // A nonzero offset counts as lost detail even at midnight, because the day alone cannot hold it.
  // A date at 00:00:00 with offset zero is shortened without a note.
  if (c.hour != 0 || c.minute != 0 || c.second != 0 || c.nanosecond != 0 || d.time.Offset() != 0) {
    why = "the time of day of " + text + " is dropped (JSON Resume dates hold the day at most)";
  }
  // Ten characters are the length of YYYY-MM-DD, for example "2021-03-15".
  return text.substr(0, 10);
}

// ---------------------------------------------------------------------------
// Reading.

std::string preview(const JSONValue& v) {
  // Shortens text for a note. Anything over 60 bytes is cut at byte 57 or earlier and gets three
  // dots, so the result before quoting is at most 60 bytes. Line breaks and tabs turn into spaces
  // to keep each note on one line.
  auto clip = [](std::string s) {
    s = base::TrimSpace(s);
    if (s.size() > 60) {
      size_t cut = 57;
      // Never cut a multi-byte rune in two.
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      s = s.substr(0, cut) + "...";
    }
    for (char& c : s) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return base::GoQuote(s);
  };
  switch (v.kind()) {
    case Kind::kString: return clip(v.text());
    case Kind::kNumber: return v.text();
    case Kind::kBool: return v.bool_value() ? "true" : "false";
    case Kind::kObject:
      // The outer loop is over the preferred keys, so their order here decides which one is shown,
      // not the order in the document. An object with both "title" and "name" is shown by its
      // name.
      for (std::string_view key : {"name", "title", "language", "organization", "institution", "network"}) {
        for (const auto& [k, m] : v.object()) {
          if (k == key && m.kind() == Kind::kString && !m.text().empty()) return clip(m.text());
        }
      }
      return "{...}";
    case Kind::kArray: {
      std::string out = "[";
      // At most four elements are shown, each through a recursive call; a fifth or later one is
      // only hinted at by the dots.
      for (size_t i = 0; i < v.array().size() && i < 4; ++i) {
        if (i > 0) out += ", ";
        out += preview(v.array()[i]);
      }
      if (v.array().size() > 4) out += ", ...";
      return out + "]";
    }
    case Kind::kNull: break;
  }
  return "null";
}

// Empty strings, arrays and objects say nothing; leaving them out of the
// notes keeps the report to what was really lost.
bool isEmpty(const JSONValue& v) {
  // Emptiness is decided recursively: [] and {"a": ["", null]} are empty, since all_of holds for
  // an empty range. Numbers and booleans fall to the default and count as content, even 0 and
  // false.
  switch (v.kind()) {
    case Kind::kNull: return true;
    case Kind::kString: return base::TrimSpaceView(v.text()).empty();
    case Kind::kArray:
      return std::all_of(v.array().begin(), v.array().end(), [](const JSONValue& e) { return isEmpty(e); });
    case Kind::kObject:
      return std::all_of(v.object().begin(), v.object().end(),
                         [](const JSONValue::Member& m) { return isEmpty(m.second); });
    default: return false;
  }
}

// Builds, with member(), the paths that open each note. index("work", 0) followed by member with
// "url" gives "work[0].url". Indexes count from zero.
std::string index(std::string_view path, size_t i) { return std::string(path) + "[" + std::to_string(i) + "]"; }
std::string member(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// The pointer refers into obj and is valid only as long as it. Letting the last duplicate win
// matches the field loops below, where a later key overwrites what an earlier one assigned.
const JSONValue* find(const JSONValue& obj, std::string_view key) {
  const JSONValue* found = nullptr;
  if (obj.kind() != Kind::kObject) return nullptr;
  for (const auto& [k, v] : obj.object()) {
    if (k == key) found = &v;  // a later duplicate wins
  }
  return found;
}

// Holds the state of one import. The member functions return the piece they read or write into
// out_, and report what they cannot place through unplaced(). run() moves out_ away at the end, so
// an object serves for one document.
class Importer {
 public:
  base::Result<JSONResumeImport> run(std::string_view data);

 private:
  // Central place for notes about values that are not kept. Empty values are filtered here, so
  // callers may pass anything without checking first.
  void unplaced(const std::string& path, const JSONValue& v, std::string_view why = "no place in the resume record") {
    if (isEmpty(v)) return;
    out_.unplaced.push_back(path + " " + preview(v) + ": " + std::string(why));
  }
  // The gate in front of typed reads: false means the caller must not use v as that kind. Null is
  // treated like a missing key and gives no note; another wrong kind is reported, unless it is
  // empty.
  bool isKind(const std::string& path, const JSONValue& v, Kind kind, std::string_view what) {
    if (v.kind() == kind) return true;
    if (!v.is_null()) unplaced(path, v, "expected " + std::string(what));
    return false;
  }
  std::string str(const std::string& path, const JSONValue& v) {
    if (v.kind() == Kind::kNumber) return v.text();  // a number where text belongs ("score": 3.8)
    if (!isKind(path, v, Kind::kString, "text")) return "";
    return v.text();
  }
  // The result separates two cases: a value that is not an array leaves the default list, while an
  // array gives a present list even when it has no usable elements. The writer relies on that
  // difference for skill keywords.
  Slice<std::string> strings(const std::string& path, const JSONValue& v) {
    Slice<std::string> out;
    if (!isKind(path, v, Kind::kArray, "a list of text")) return out;
    out = Slice<std::string>::Empty();
    for (size_t i = 0; i < v.array().size(); ++i) {
      const JSONValue& e = v.array()[i];
      if (e.kind() == Kind::kString || e.kind() == Kind::kNumber) {
        out.push_back(e.text());
      } else {
        // A bad element is reported under its own index and skipped; the rest of the list is still
        // read. Null elements disappear without a note.
        unplaced(index(path, i), e, "expected text");
      }
    }
    return out;
  }
  bool boolean(const std::string& path, const JSONValue& v) {
    if (!isKind(path, v, Kind::kBool, "true or false")) return false;
    return v.bool_value();
  }
  // A date of the standard ("2021", "2021-03", "2021-03-15"), a timestamp,
  // or a month and year as people write them ("Mar 2021"). Empty text and
  // words for "ongoing" give nothing.
  std::optional<PartialDate> date(const std::string& path, const JSONValue& v) {
    // Catches a bare year given as a number, such as 2021 without quotes. Any other number falls
    // through to the kind check and is reported as not being a date.
    if (v.kind() == Kind::kNumber && v.text().size() == 4) {
      PartialDate d;
      if (d.UnmarshalJSON(v.text())) return d;
    }
    if (!isKind(path, v, Kind::kString, "a date")) return std::nullopt;
    std::string_view text = base::TrimSpaceView(v.text());
    if (text.empty()) return std::nullopt;
    std::string lower = lowerASCII(text);
    // An ongoing entry is expressed by having no end date, so these words return the same as a
    // missing key and need no note.
    if (lower == "present" || lower == "current" || lower == "now" || lower == "ongoing") return std::nullopt;
    PartialDate d;
    if (d.UnmarshalJSON(text)) return d;
    // The looser reader is tried only after the strict form has failed, and a zero date from it
    // means that it recognised nothing either.
    if (PartialDate md = parseDate(text); !md.IsZero()) return md;
    unplaced(path, v, "not a date (YYYY, YYYY-MM or YYYY-MM-DD)");
    return std::nullopt;
  }
  // Calls f once for each object in the list, in order. Elements of another kind are skipped, but
  // p still carries the element's position in the document, so paths in notes stay correct after a
  // skip. Since f runs only when v is an array, callers may depend on what they prepared under the
  // same condition.
  template <typename F>
  void eachItem(const std::string& path, const JSONValue& v, F&& f) {
    if (!isKind(path, v, Kind::kArray, "a list")) return;
    for (size_t i = 0; i < v.array().size(); ++i) {
      const JSONValue& e = v.array()[i];
      std::string p = index(path, i);
      if (!isKind(p, e, Kind::kObject, "an object")) continue;
      f(p, e);
    }
  }
  // Gives a list one note per element instead of a single note for the whole, so that each lost
  // entry can be found by its path.
  void unplacedItems(const std::string& path, const JSONValue& v) {
    if (v.kind() != Kind::kArray) {
      unplaced(path, v);
      return;
    }
    for (size_t i = 0; i < v.array().size(); ++i) unplaced(index(path, i), v.array()[i]);
  }

  Location location(const std::string& path, const JSONValue& v);
  std::optional<Location> positionLocation(const std::string& path, const JSONValue& obj);
  void basics(const std::string& path, const JSONValue& v);
  Link profile(const std::string& path, const JSONValue& v, bool& keep);
  Experience position(const std::string& path, const JSONValue& v, bool volunteer);
  Education education(const std::string& path, const JSONValue& v);
  void award(const std::string& path, const JSONValue& v);
  Certification certificate(const std::string& path, const JSONValue& v);
  SkillCategory skill(const std::string& path, const JSONValue& v);
  Language language(const std::string& path, const JSONValue& v);
  Project project(const std::string& path, const JSONValue& v);
  void meta(const std::string& path, const JSONValue& v);

  JSONResumeImport out_;
  // Record sections in the order the document first fills them. It holds section names such as
  // "experience", not JSON keys such as "work".
  std::vector<std::string> doc_order_;
  // Section names read from meta.quillet.sectionOrder. They are merged with doc_order_ only at the
  // end of run(), since meta may stand anywhere in the document.
  std::vector<std::string> stored_order_;
  // Awards waiting for the educations to be read, with their paths in award_paths_ at the same
  // index. The pointers refer into the parsed document, a local of run(), so they must be used
  // before run() returns.
  std::vector<const JSONValue*> awards_;
  std::vector<std::string> award_paths_;
};

// A repeated key keeps its first position. This is how "work" and "volunteer", which both fill
// experience, end up as one entry in the order.
void addOnce(std::vector<std::string>& order, std::string_view key) {
  if (std::find(order.begin(), order.end(), key) == order.end()) order.emplace_back(key);
}

base::Result<JSONResumeImport> Importer::run(std::string_view data) {
  auto doc = base::ParseJSON(withoutBOM(data));
  if (!doc) return base::Fail(base::Wrap(doc.error(), "failed to parse JSON Resume"));
  if (doc->kind() != Kind::kObject) {
    return base::Fail(base::Errorf("failed to parse JSON Resume: the document is {}, not an object",
                                   doc->TypeName()));
  }
  Resume& r = out_.resume;
  // Where a record section stands in the document, by the first standard
  // key that fills it.
  for (const auto& [key, v] : doc->object()) {
    if (key == "$schema") continue;
    if (key == "basics") {
      if (isKind("basics", v, Kind::kObject, "an object")) basics("basics", v);
      // The summary sits inside basics in the document but is a section of its own in the record,
      // so it takes its place in the order here, and only when it has text.
      if (!r.summary.empty()) addOnce(doc_order_, "summary");
    } else if (key == "work" || key == "volunteer") {
      // Only a real list marks the section as present. An empty list counts, so "work": [] remains
      // different from no "work" at all; a value of another kind is left for eachItem to report.
      if (v.kind() == Kind::kArray) {
        r.experience.positions.MarkPresent();
        addOnce(doc_order_, "experience");
      }
      // Both keys append to the same list of positions, so roles follow the document order of the
      // two keys, and the flag tells position() which spelling to expect.
      bool volunteer = key == "volunteer";
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.experience.positions.push_back(position(p, e, volunteer));
      });
    } else if (key == "education") {
      if (v.kind() == Kind::kArray) {
        r.education.institutions.MarkPresent();
        addOnce(doc_order_, "education");
      }
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.education.institutions.push_back(education(p, e));
      });
    } else if (key == "awards") {
      // Placed once every education is known: an award has its place with
      // the institution that gave it.
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        awards_.push_back(&e);
        award_paths_.push_back(p);
      });
    } else if (key == "certificates") {
      if (v.kind() == Kind::kArray) {
        // The check matters because emplace() on a section that already exists would replace it. A
        // title read from an earlier "meta" key, or the items of an earlier duplicate, would be
        // lost. Languages and projects follow the same pattern.
        if (!r.certifications) r.certifications.emplace();
        r.certifications->items.MarkPresent();
        addOnce(doc_order_, "certifications");
      }
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.certifications->items.push_back(certificate(p, e));
      });
    } else if (key == "skills") {
      if (v.kind() == Kind::kArray) {
        r.skills.categories.MarkPresent();
        addOnce(doc_order_, "skills");
      }
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.skills.categories.push_back(skill(p, e));
      });
    } else if (key == "languages") {
      if (v.kind() == Kind::kArray) {
        if (!r.languages) r.languages.emplace();
        r.languages->languages.MarkPresent();
        addOnce(doc_order_, "languages");
      }
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.languages->languages.push_back(language(p, e));
      });
    } else if (key == "projects") {
      if (v.kind() == Kind::kArray) {
        if (!r.projects) r.projects.emplace();
        r.projects->projects.MarkPresent();
        addOnce(doc_order_, "projects");
      }
      eachItem(key, v, [&](const std::string& p, const JSONValue& e) {
        r.projects->projects.push_back(project(p, e));
      });
    } else if (key == "meta") {
      if (isKind("meta", v, Kind::kObject, "an object")) meta("meta", v);
    } else {
      // interests, references, publications, and keys of other tools.
      unplacedItems(key, v);
    }
  }
  // Runs after the whole document has been walked, so an "awards" key ahead of "education" works
  // too. award() can still add to doc_order_, hence the order is merged only afterwards.
  for (size_t i = 0; i < awards_.size(); ++i) award(award_paths_[i], *awards_[i]);

  // A stored order (written when the standard's layout cannot express it)
  // wins for the sections it names; sections it does not name follow in
  // document order.
  std::vector<std::string> order;
  // Stored names without content in this document are dropped. With the stored order skills,
  // summary and the document order summary, skills, experience, the result is skills, summary,
  // experience.
  for (const std::string& k : stored_order_) {
    if (std::find(doc_order_.begin(), doc_order_.end(), k) != doc_order_.end()) addOnce(order, k);
  }
  for (const std::string& k : doc_order_) addOnce(order, k);
  out_.section_order = std::move(order);
  return std::move(out_);
}

Location Importer::location(const std::string& path, const JSONValue& v) {
  Location loc;
  std::string region, province, country_code, country;
  // Records that the key was there, as an empty province string alone could not tell that from a
  // missing one.
  bool has_province = false;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "city") {
      loc.city = str(p, m);
    } else if (key == "region") {
      region = str(p, m);
    } else if (key == "countryCode") {
      country_code = str(p, m);
    } else if (key == "province") {
      province = str(p, m);
      has_province = true;
    } else if (key == "country") {
      country = str(p, m);
    } else if (key == "remote") {
      loc.remote = boolean(p, m);
    } else {
      unplaced(p, m);  // address, postalCode
    }
  }
  // A province alone is written as the region too (themes show the region);
  // see Exporter::locationObject.
  loc.province = province;
  // Region "ON" beside province "ON" gives only the province, with the state left empty. Region
  // "CA" without a province key is a state. When the two differ, both are kept.
  loc.state = has_province && region == province ? "" : region;
  // The record has one country field, so the code takes precedence and the name fills in when
  // there is no code.
  loc.country = !country_code.empty() ? country_code : country;
  if (!country_code.empty() && !country.empty() && country != country_code) {
    // The lookup cannot fail here: country is non-empty only if the object has such a key.
    unplaced(member(path, "country"), *find(v, "country"), "the countryCode is kept");
  }
  return loc;
}

// The standard's location string, or its exact form under "locationParts"
// while that still spells the same string.
std::optional<Location> Importer::positionLocation(const std::string& path, const JSONValue& obj) {
  // Both keys are looked up at once rather than in the caller's loop, because the choice between
  // them must not depend on which comes first in the document.
  const JSONValue* text = find(obj, "location");
  const JSONValue* parts = find(obj, "locationParts");
  std::optional<Location> loc;
  std::string s;
  if (text) {
    if (text->kind() == Kind::kObject) {
      // Some documents give a location object here, as basics has it.
      return location(member(path, "location"), *text);
    }
    s = str(member(path, "location"), *text);
  }
  if (!base::TrimSpaceView(s).empty()) loc = locationFromString(s);
  if (parts && parts->kind() == Kind::kObject) {
    Location exact = location(member(path, "locationParts"), *parts);
    // The string decides whether the parts still apply. For "Berlin, DE" with parts city Berlin
    // and country DE the exact form wins; once the string is changed to "Munich, DE", the stale
    // parts are ignored. A location that is only remote spells as empty text and so matches a
    // missing string.
    if (locationToString(exact) == base::TrimSpaceView(s)) loc = exact;
  }
  return loc;
}

void Importer::basics(const std::string& path, const JSONValue& v) {
  Contact& c = out_.resume.contact;
  // The website and the profiles are collected apart and joined after the loop, so the order of
  // the keys in the document does not affect the order of the links.
  std::optional<Link> website;
  Slice<Link> profiles;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "name") {
      c.name = str(p, m);
    } else if (key == "email") {
      c.email = str(p, m);
    } else if (key == "phone") {
      c.phone = str(p, m);
    } else if (key == "credentials") {
      c.credentials = str(p, m);
    } else if (key == "summary") {
      out_.resume.summary = str(p, m);
    } else if (key == "url") {
      if (std::string u = str(p, m); !u.empty()) website = Link{u, ""};
    } else if (key == "location") {
      if (isKind(p, m, Kind::kObject, "an object")) c.location = location(p, m);
    } else if (key == "profiles") {
      if (!isKind(p, m, Kind::kArray, "a list")) continue;
      for (size_t i = 0; i < m.array().size(); ++i) {
        std::string pi = index(p, i);
        if (!isKind(pi, m.array()[i], Kind::kObject, "an object")) continue;
        bool keep = false;
        Link l = profile(pi, m.array()[i], keep);
        if (keep) profiles.push_back(std::move(l));
      }
    } else {
      unplaced(p, m);  // label, image
    }
  }
  // The website goes first because the writer takes only the first link, when it has no label, for
  // "url". Another order would turn it into a profile on the next export.
  if (website) c.links.push_back(*website);
  for (auto& l : profiles) c.links.push_back(std::move(l));
}

// A network whose profile address is the prefix directly followed by the user name. Entries must
// have a lower-case name, since knownNetwork() lowers only its argument, and a prefix ending in a
// slash, since nothing is put between the two.
struct Network {
  std::string_view name;  // lower case
  std::string_view prefix;
};

constexpr Network kNetworks[] = {
    {"github", "https://github.com/"},       {"gitlab", "https://gitlab.com/"},
    {"bitbucket", "https://bitbucket.org/"}, {"codeberg", "https://codeberg.org/"},
    {"linkedin", "https://www.linkedin.com/in/"}, {"twitter", "https://twitter.com/"},
    {"x", "https://x.com/"},
};

// Returns a pointer into the static table, or null for a network that is not listed. Space around
// the name and ASCII letter case do not matter.
const Network* knownNetwork(std::string_view name) {
  std::string lower = lowerASCII(base::TrimSpaceView(name));
  for (const Network& n : kNetworks) {
    if (lower == n.name) return &n;
  }
  return nullptr;
}

// The user name at the end of a profile URL ("https://github.com/ada/" gives
// "ada"), for the networks whose URLs are built that way.
std::string usernameFromURL(std::string_view network, std::string_view url) {
  // An unlisted network gives no user name, as the last part of its address may mean something
  // else. The full URL is written anyway, so nothing is lost.
  if (!knownNetwork(network)) return "";
  while (url.ends_with('/')) url.remove_suffix(1);
  size_t slash = url.rfind('/');
  if (slash == std::string_view::npos || slash + 1 >= url.size()) return "";
  std::string_view user = url.substr(slash + 1);
  if (user.starts_with('@')) user.remove_prefix(1);
  // A last part such as "ada?tab=repositories" is not a plain user name, so none is given.
  if (user.find_first_of("?#:") != std::string_view::npos) return "";
  return std::string(user);
}

Link Importer::profile(const std::string& path, const JSONValue& v, bool& keep) {
  std::string network, username, url;
  // Kept so that a note can show the original value after the loop, when it is known whether the
  // URL already contains the name.
  const JSONValue* username_value = nullptr;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "network") {
      network = str(p, m);
    } else if (key == "username") {
      username = str(p, m);
      username_value = &m;
    } else if (key == "url") {
      url = str(p, m);
    } else {
      unplaced(p, m);
    }
  }
  // This also covers an entry with no usable fields at all, which becomes a link with an empty
  // address and an empty label.
  if (url.empty() && username.empty()) {
    // Only a network's name: kept as a link without an address, which is
    // how such a link is written.
    keep = true;
    return Link{"", network};
  }
  if (url.empty()) {
    const Network* n = knownNetwork(network);
    if (n && !username.empty()) {
      // The address of a well-known network follows from the user name.
      std::string_view user = username;
      if (user.starts_with('@')) user.remove_prefix(1);
      url = std::string(n->prefix) + std::string(user);
    } else {
      unplaced(path, v, "a profile without a URL has no place in the resume record");
    }
  } else if (!username.empty() && url.find(username) == std::string::npos) {
    unplaced(member(path, "username"), *username_value, "not part of the profile's URL, which is kept");
  }
  // False only when neither the document nor the network table supplied an address. That case was
  // reported above, and the caller then discards the returned link.
  keep = !url.empty();
  return Link{url, network};
}

// Reads an entry of "work" or "volunteer" into the one record type that serves for both.
Experience Importer::position(const std::string& path, const JSONValue& v, bool volunteer) {
  Experience e;
  // Set before the loop so that an explicit employmentType replaces it whatever its place in the
  // entry.
  if (volunteer) e.employment_type = kVolunteer;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    // The employer's key depends on the list: "name" in work, "organization" in volunteer. The
    // other list's key is not accepted and ends up in the notes.
    if ((key == "name" && !volunteer) || (key == "organization" && volunteer)) {
      e.company = str(p, m);
    } else if (key == "position") {
      e.title = str(p, m);
    } else if (key == "employmentType") {
      e.employment_type = str(p, m);
    } else if (key == "startDate") {
      if (auto d = date(p, m)) e.dates.start = *d;
    } else if (key == "endDate") {
      // Assigned even when no date results, so a missing value here means that the position is
      // ongoing or that its end could not be read. The start is only set from a real date.
      e.dates.end = date(p, m);
    } else if (key == "summary") {
      e.notes = str(p, m);
    } else if (key == "highlights") {
      e.highlights = strings(p, m);
    } else if (key == "duties") {
      e.duties = strings(p, m);
    } else if (key == "technologies") {
      e.technologies = strings(p, m);
    } else if (key == "location" || key == "locationParts") {
      // Read together below.
    } else {
      unplaced(p, m);  // description, url
    }
  }
  e.location = positionLocation(path, v);
  return e;
}

Education Importer::education(const std::string& path, const JSONValue& v) {
  Education ed;
  std::string area;
  // Remembered rather than read at once, because the list has to be compared with the area, which
  // may come later in the object.
  const JSONValue* specializations = nullptr;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "institution") {
      ed.institution = str(p, m);
    } else if (key == "studyType") {
      ed.degree.name = str(p, m);
    } else if (key == "area") {
      area = str(p, m);
    } else if (key == "specializations") {
      specializations = &m;
    } else if (key == "courses") {
      ed.degree.descriptions = strings(p, m);
    } else if (key == "startDate") {
      if (auto d = date(p, m)) ed.dates.start = *d;
    } else if (key == "endDate") {
      ed.dates.end = date(p, m);
    } else if (key == "score") {
      std::string score = str(p, m);
      if (score.empty()) continue;
      GPA gpa;
      // "3.8/4.0" becomes a grade of 3.8 with a maximum of 4.0. Without a slash the whole text is
      // the grade and the maximum stays empty.
      if (size_t slash = score.find('/'); slash != std::string::npos) {
        gpa.gpa = base::TrimSpace(score.substr(0, slash));
        gpa.max_gpa = base::TrimSpace(score.substr(slash + 1));
      } else {
        gpa.gpa = score;
      }
      ed.gpa = gpa;
    } else if (key == "location") {
      if (m.kind() == Kind::kString) {
        if (!base::TrimSpaceView(m.text()).empty()) ed.location = locationFromString(m.text());
      } else if (isKind(p, m, Kind::kObject, "an object")) {
        ed.location = location(p, m);
      }
    } else if (key == "thesis") {
      if (!isKind(p, m, Kind::kObject, "an object")) continue;
      Thesis t;
      // Decoding reports trouble through the context, not the return value. The record is filled
      // separately and moved in only on success, so a failed decode leaves no half-read thesis
      // behind.
      base::JSONDecodeContext ctx("");
      (void)base::DecodeJSONValue(ctx, m, t);
      if (ctx.saved()) {
        unplaced(p, m, "not a thesis record");
      } else {
        ed.thesis = std::move(t);
      }
    } else {
      unplaced(p, m);  // url
    }
  }
  // The area is one text; the exact list is used while it spells the same.
  if (!base::TrimSpaceView(area).empty()) ed.specializations = Slice<std::string>{area};
  if (specializations) {
    Slice<std::string> list = strings(member(path, "specializations"), *specializations);
    std::string joined;
    for (const auto& s : list) joined += (joined.empty() ? "" : ", ") + s;
    // The same joining rule as in the writer, so an unchanged export matches exactly. If the area
    // was edited afterwards, the texts differ and the area is kept instead of the list.
    if (joined == area) ed.specializations = std::move(list);
  }
  return ed;
}

void Importer::award(const std::string& path, const JSONValue& v) {
  Award a;
  std::string awarder;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "title") {
      a.name = str(p, m);
    } else if (key == "date") {
      a.date = date(p, m);
    } else if (key == "awarder") {
      awarder = str(p, m);
    } else if (key == "summary") {
      a.notes = str(p, m);
    } else {
      unplaced(p, m);
    }
  }
  // Trimming and lowering both names lets small differences in spelling through. Among
  // institutions with the same name, the first in the list takes the award.
  std::string want = base::ToLower(base::TrimSpaceView(awarder));
  for (Education& ed : out_.resume.education.institutions) {
    if (base::ToLower(base::TrimSpaceView(ed.institution)) == want) {
      ed.awards.push_back(std::move(a));
      // The return after this matters: a has been moved from and must not be attached again.
      addOnce(doc_order_, "education");
      return;
    }
  }
  unplaced(path, v, "no education of the awarder to keep it with");
}

Certification Importer::certificate(const std::string& path, const JSONValue& v) {
  Certification c;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "name") {
      c.name = str(p, m);
    } else if (key == "issuer") {
      c.issuer = str(p, m);
    } else if (key == "date") {
      c.date = date(p, m);
    } else if (key == "notes") {
      c.notes = str(p, m);
    } else {
      unplaced(p, m);  // url
    }
  }
  return c;
}

SkillCategory Importer::skill(const std::string& path, const JSONValue& v) {
  SkillCategory s;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "name") {
      s.category = str(p, m);
    } else if (key == "keywords") {
      s.items = strings(p, m);
    } else {
      unplaced(p, m);  // level
    }
  }
  return s;
}

Language Importer::language(const std::string& path, const JSONValue& v) {
  Language l;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "language") {
      l.name = str(p, m);
    } else if (key == "fluency") {
      l.proficiency = str(p, m);
    } else {
      unplaced(p, m);
    }
  }
  return l;
}

// An entry's url and urlLabel are the two halves of a single link, and its keywords are the
// project's technologies.
Project Importer::project(const std::string& path, const JSONValue& v) {
  Project pr;
  std::optional<PartialDate> start, end;
  bool dated = false;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key == "name") {
      pr.name = str(p, m);
    } else if (key == "url") {
      pr.link.uri = str(p, m);
    } else if (key == "urlLabel") {
      pr.link.label = str(p, m);
    } else if (key == "highlights") {
      pr.highlights = strings(p, m);
    } else if (key == "keywords") {
      pr.technologies = strings(p, m);
    } else if (key == "startDate") {
      start = date(p, m);
      dated = dated || start;
    } else if (key == "endDate") {
      end = date(p, m);
      dated = dated || end;
    } else {
      unplaced(p, m);  // description, roles, entity, type
    }
  }
  // One readable date is enough for a range. With only an end date the start is a zero date, which
  // the writer's date() skips, so no start appears on export.
  if (dated) pr.dates = DateRange{start.value_or(PartialDate{}), end};
  return pr;
}

void Importer::meta(const std::string& path, const JSONValue& v) {
  Resume& r = out_.resume;
  for (const auto& [key, m] : v.object()) {
    std::string p = member(path, key);
    if (key != "quillet") {
      unplaced(p, m);  // canonical, version, lastModified
      continue;
    }
    if (!isKind(p, m, Kind::kObject, "an object")) continue;
    for (const auto& [qk, qv] : m.object()) {
      std::string qp = member(p, qk);
      if (qk == "sectionOrder") {
        for (const auto& s : strings(qp, qv)) {
          // Names that are not known section keys are left out here. The others are still checked
          // in run() against the sections the document really has.
          if (IsSectionKey(s)) stored_order_.push_back(s);
        }
      } else if (qk == "layout") {
        if (!isKind(qp, qv, Kind::kObject, "an object")) continue;
        // Filled apart from the record and copied only after a clean decode, so a layout with
        // errors leaves the one in the record untouched.
        Layout layout;
        base::JSONDecodeContext ctx("");
        (void)base::DecodeJSONValue(ctx, qv, layout);
        if (ctx.saved()) {
          unplaced(qp, qv, "not a layout record");
        } else {
          r.layout = layout;
        }
      } else if (qk == "titles") {
        if (!isKind(qp, qv, Kind::kObject, "an object")) continue;
        for (const auto& [section, title_value] : qv.object()) {
          std::string tp = member(qp, section);
          std::string title = str(tp, title_value);
          if (section == "skills") {
            r.skills.title = title;
          } else if (section == "experience") {
            r.experience.title = title;
          } else if (section == "education") {
            r.education.title = title;
          } else if (section == "projects") {
            // The title may be read before the list it belongs to, or without one, so the section
            // is created if needed. It is not marked present here; only a list in the document
            // does that.
            if (!r.projects) r.projects.emplace();
            r.projects->title = title;
          } else if (section == "certifications") {
            if (!r.certifications) r.certifications.emplace();
            r.certifications->title = title;
          } else if (section == "languages") {
            if (!r.languages) r.languages.emplace();
            r.languages->title = title;
          } else {
            unplaced(tp, title_value);
          }
        }
      } else {
        unplaced(qp, qv);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writing.

class Exporter {
 public:
  // The notes are appended to the caller's vector through a reference, so that vector has to
  // outlive the exporter.
  explicit Exporter(std::vector<std::string>& notes) : w_("  "), notes_(notes) {}
  base::Result<std::string> run(const Resume& r, const std::vector<std::string>& order);

 private:
  // Empty values produce no key at all, which lets the section code pass fields without testing
  // them. The key and its value must be written as a pair, hence the early return before Key().
  void str(std::string_view key, std::string_view value) {
    if (value.empty()) return;
    w_.Key(key);
    w_.String(value);
  }
  // Drops an absent list and an empty one alike. Skill keywords are written by hand instead, since
  // there an empty list is to be kept.
  void strings(std::string_view key, const Slice<std::string>& list) {
    if (list.empty()) return;
    w_.Key(key);
    w_.BeginArray();
    for (const auto& s : list) w_.String(s);
    w_.EndArray();
  }
  // Writes the note before looking at the text, because a shortened date has both. A date that
  // cannot be written leaves its key out completely.
  void date(std::string_view key, const PartialDate& d, const std::string& where) {
    if (d.IsZero()) return;
    std::string why;
    auto text = isoDate(d, why);
    if (!why.empty()) notes_.push_back(where + "." + std::string(key) + ": " + why);
    if (!text) return;
    w_.Key(key);
    w_.String(*text);
  }
  void dates(const DateRange& range, const std::string& where) {
    date("startDate", range.start, where);
    if (range.end) date("endDate", *range.end, where);
  }
  void locationObject(std::string_view key, const Location& loc);
  void position(const Experience& e, bool volunteer, const std::string& where);
  void basics(const Resume& r);
  void section(const Resume& r, std::string_view key);

  JSONWriter w_;
  std::vector<std::string>& notes_;
  // Set by section() for each experience list: true when the roles at its end are written under
  // "volunteer" rather than "work".
  bool volunteer_apart_ = false;
};

void Exporter::locationObject(std::string_view key, const Location& loc) {
  w_.Key(key);
  w_.BeginObject();
  str("city", loc.city);
  // A province alone is also the region, which is what themes show; the
  // reader tells it from a state by the "province" key beside it.
  str("region", loc.state.empty() ? loc.province : loc.state);
  // One of the two country keys is written, never both, so the reader has no conflict to settle.
  // "DE" goes to countryCode and "Germany" to country.
  if (looksLikeCountryCode(loc.country)) {
    str("countryCode", loc.country);
  } else {
    str("country", loc.country);
  }
  str("province", loc.province);
  if (loc.remote) {
    w_.Key("remote");
    w_.Bool(true);
  }
  w_.EndObject();
}

void Exporter::position(const Experience& e, bool volunteer, const std::string& where) {
  w_.BeginObject();
  str(volunteer ? "organization" : "name", e.company);
  if (e.location) {
    std::string text = locationToString(*e.location);
    str("location", text);
    // The exact form is added only if the string does not read back to the same fields. "Menlo
    // Park, CA" as city and state needs none. A location that is only remote has empty text, so
    // its parts are all that is written.
    if (!sameLocation(locationFromString(text), *e.location) || text.empty()) {
      locationObject("locationParts", *e.location);
    }
  }
  str("position", e.title);
  dates(e.dates, where);
  str("summary", e.notes);
  strings("highlights", e.highlights);
  // In the volunteer list the reader supplies kVolunteer by itself, so only a different spelling,
  // for example "volunteering", has to be written. In the work list the type is written whenever
  // it is set.
  if (!volunteer || e.employment_type != kVolunteer) str("employmentType", e.employment_type);
  strings("duties", e.duties);
  strings("technologies", e.technologies);
  w_.EndObject();
}

void Exporter::basics(const Resume& r) {
  const Contact& c = r.contact;
  w_.Key("basics");
  w_.BeginObject();
  str("name", c.name);
  str("email", c.email);
  str("phone", c.phone);
  // Index of the first link that goes into profiles: 1 when the first link has been used as "url",
  // otherwise 0. A labelled first link stays a profile, since "url" has no room for its label.
  size_t first_profile = 0;
  if (!c.links.empty() && c.links[0].label.empty() && !c.links[0].uri.empty()) {
    str("url", c.links[0].uri);
    first_profile = 1;
  }
  str("summary", r.summary);
  if (c.location) locationObject("location", *c.location);
  if (c.links.size() > first_profile) {
    w_.Key("profiles");
    w_.BeginArray();
    for (size_t i = first_profile; i < c.links.size(); ++i) {
      const Link& l = c.links[i];
      w_.BeginObject();
      str("network", l.label);
      str("username", usernameFromURL(l.label, l.uri));
      str("url", l.uri);
      w_.EndObject();
    }
    w_.EndArray();
  }
  str("credentials", c.credentials);
  w_.EndObject();
}

void Exporter::section(const Resume& r, std::string_view key) {
  if (key == "experience") {
    const auto& positions = r.experience.positions;
    if (positions.IsNil()) return;
    // Volunteer roles go to their own list when that keeps the order (they
    // all come after the others); otherwise every role stays in work.
    size_t first_volunteer = positions.size();
    while (first_volunteer > 0 && isVolunteerType(positions[first_volunteer - 1].employment_type)) --first_volunteer;
    // Only the unbroken run of volunteer roles at the end is split off. For paid, volunteer, paid,
    // volunteer the run starts at index 3, so the first three stay in work, the volunteer role
    // among them keeping its employmentType, and the last goes to volunteer. Reading work before
    // volunteer restores the order.
    volunteer_apart_ = first_volunteer < positions.size();
    size_t work_count = volunteer_apart_ ? first_volunteer : positions.size();
    // With nothing but volunteer roles, "work" is left out. A present but empty list has no such
    // roles, so it is written as an empty "work" and stays present when read back.
    if (work_count > 0 || !volunteer_apart_) {
      w_.Key("work");
      w_.BeginArray();
      for (size_t i = 0; i < work_count; ++i) position(positions[i], false, index("experience.positions", i));
      w_.EndArray();
    }
    if (volunteer_apart_) {
      w_.Key("volunteer");
      w_.BeginArray();
      // The index continues from the full list, so notes name the role's place in the record and
      // not in the volunteer array.
      for (size_t i = first_volunteer; i < positions.size(); ++i) {
        position(positions[i], true, index("experience.positions", i));
      }
      w_.EndArray();
    }
  } else if (key == "education") {
    const auto& list = r.education.institutions;
    if (list.IsNil()) return;
    w_.Key("education");
    w_.BeginArray();
    bool any_award = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const Education& ed = list[i];
      std::string where = index("education.institutions", i);
      w_.BeginObject();
      str("institution", ed.institution);
      std::string area;
      for (const auto& s : ed.specializations) area += (area.empty() ? "" : ", ") + s;
      str("area", area);
      str("studyType", ed.degree.name);
      dates(ed.dates, where);
      // The inverse of the reader's split at the slash: grade and maximum are joined as "3.8/4.0",
      // and a grade without a maximum is written alone.
      if (ed.gpa) str("score", ed.gpa->max_gpa.empty() ? ed.gpa->gpa : ed.gpa->gpa + "/" + ed.gpa->max_gpa);
      strings("courses", ed.degree.descriptions);
      // The area holds the list as one text; the list itself is kept when
      // the text alone would not give it back.
      if (ed.specializations.size() > 1 || area.find(", ") != std::string::npos) {
        strings("specializations", ed.specializations);
      }
      if (ed.location) locationObject("location", *ed.location);
      if (ed.thesis) {
        w_.Key("thesis");
        base::EncodeJSONValue(w_, *ed.thesis);
      }
      w_.EndObject();
      any_award = any_award || !ed.awards.empty();
    }
    w_.EndArray();
    // The standard keeps awards in a list of their own, so they are gathered from all institutions
    // once the education array is closed. Writing this key inside that array would break the
    // nesting.
    if (any_award) {
      w_.Key("awards");
      w_.BeginArray();
      for (size_t i = 0; i < list.size(); ++i) {
        for (size_t k = 0; k < list[i].awards.size(); ++k) {
          const Award& a = list[i].awards[k];
          w_.BeginObject();
          str("title", a.name);
          if (a.date) date("date", *a.date, index(index("education.institutions", i) + ".awards", k));
          // The institution's name is the only tie back to the education; the reader's award()
          // uses it to find the entry again.
          str("awarder", list[i].institution);
          str("summary", a.notes);
          w_.EndObject();
        }
      }
      w_.EndArray();
    }
  } else if (key == "certifications") {
    if (!r.certifications || r.certifications->items.IsNil()) return;
    w_.Key("certificates");
    w_.BeginArray();
    for (size_t i = 0; i < r.certifications->items.size(); ++i) {
      const Certification& c = r.certifications->items[i];
      w_.BeginObject();
      str("name", c.name);
      if (c.date) date("date", *c.date, index("certifications.items", i));
      str("issuer", c.issuer);
      str("notes", c.notes);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "skills") {
    if (r.skills.categories.IsNil()) return;
    w_.Key("skills");
    w_.BeginArray();
    for (const SkillCategory& s : r.skills.categories) {
      w_.BeginObject();
      str("name", s.category);
      // An empty keyword list is written as [] and an absent one not at all, matching what the
      // reader's strings() returns for each.
      if (!s.items.IsNil()) {
        w_.Key("keywords");
        w_.BeginArray();
        for (const auto& item : s.items) w_.String(item);
        w_.EndArray();
      }
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "languages") {
    if (!r.languages || r.languages->languages.IsNil()) return;
    w_.Key("languages");
    w_.BeginArray();
    for (const Language& l : r.languages->languages) {
      w_.BeginObject();
      str("language", l.name);
      str("fluency", l.proficiency);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "projects") {
    if (!r.projects || r.projects->projects.IsNil()) return;
    w_.Key("projects");
    w_.BeginArray();
    for (size_t i = 0; i < r.projects->projects.size(); ++i) {
      const Project& p = r.projects->projects[i];
      w_.BeginObject();
      str("name", p.name);
      strings("highlights", p.highlights);
      strings("keywords", p.technologies);
      if (p.dates) dates(*p.dates, index("projects.projects", i));
      str("url", p.link.uri);
      str("urlLabel", p.link.label);
      w_.EndObject();
    }
    w_.EndArray();
  }
}

base::Result<std::string> Exporter::run(const Resume& r, const std::vector<std::string>& order) {
  w_.BeginObject();
  w_.Key("$schema");
  w_.String(kJSONResumeSchemaURL);
  basics(r);

  // The summary is taken out because basics() has already written it. Repeated names are reduced
  // to the first, as a second visit would write the same key twice.
  std::vector<std::string> sections;
  for (const auto& k : order) {
    if (k != "summary" && IsSectionKey(k)) addOnce(sections, k);
  }
  // Sections the caller did not name still have to be exported, so they follow in this fixed
  // order. Names already listed keep their place, and section() writes nothing for those that are
  // absent.
  for (std::string_view k : {"certifications", "skills", "experience", "projects", "education", "languages"}) {
    addOnce(sections, k);
  }
  for (const auto& k : sections) section(r, k);

  // What the standard has no words for: titles, layout, and an order that
  // puts the summary (which lives in basics, first) elsewhere.
  std::vector<std::pair<std::string_view, std::string>> titles;
  if (!r.skills.title.empty()) titles.emplace_back("skills", r.skills.title);
  if (!r.experience.title.empty()) titles.emplace_back("experience", r.experience.title);
  if (!r.education.title.empty()) titles.emplace_back("education", r.education.title);
  if (r.projects && !r.projects->title.empty()) titles.emplace_back("projects", r.projects->title);
  if (r.certifications && !r.certifications->title.empty()) {
    titles.emplace_back("certifications", r.certifications->title);
  }
  if (r.languages && !r.languages->title.empty()) titles.emplace_back("languages", r.languages->title);
  // Unlike sections, this keeps "summary" and leaves out the fallback names. It holds only the
  // order the caller asked for; on reading, unnamed sections follow in document order.
  std::vector<std::string> deduped;
  for (const auto& k : order) {
    if (IsSectionKey(k)) addOnce(deduped, k);
  }
  // With the order skills, summary the order is stored. With summary, skills it is not, since the
  // reader puts the summary first anyway when basics leads the document. Without summary text
  // there is nothing to place.
  bool store_order = !r.summary.empty() && !deduped.empty() && deduped.front() != "summary" &&
                     std::find(deduped.begin(), deduped.end(), "summary") != deduped.end();
  // The outer test must cover every part written inside, otherwise a part would be lost or an
  // empty meta object would appear.
  if (!titles.empty() || r.layout || store_order) {
    w_.Key("meta");
    w_.BeginObject();
    w_.Key("quillet");
    w_.BeginObject();
    if (store_order) {
      w_.Key("sectionOrder");
      w_.BeginArray();
      for (const auto& k : deduped) w_.String(k);
      w_.EndArray();
    }
    if (!titles.empty()) {
      w_.Key("titles");
      w_.BeginObject();
      for (const auto& [k, t] : titles) str(k, t);
      w_.EndObject();
    }
    if (r.layout) {
      w_.Key("layout");
      base::EncodeJSONValue(w_, *r.layout);
    }
    w_.EndObject();
    w_.EndObject();
  }
  w_.EndObject();
  // Writer errors are looked at once, here, before the text is taken, so the functions above need
  // not check after each call.
  if (w_.error()) return base::Fail(*w_.error());
  return w_.Take() + "\n";
}

}  // namespace

// Tells the format by top-level keys alone. A "contact" key rules the document out even when
// "basics" is there too, and the contents of "basics" are not examined.
bool IsJSONResume(std::string_view data) {
  bool basics = false, contact = false;
  base::ScanTopLevelKeys(withoutBOM(data), [&](std::string_view key) {
    if (key == "basics") basics = true;
    if (key == "contact") contact = true;
  });
  return basics && !contact;
}

// Each call uses a new Importer, because run() gives its result away and the collected awards and
// orders belong to one document.
base::Result<JSONResumeImport> FromJSONResume(std::string_view data) { return Importer().run(data); }

// The exporter writes its notes straight into out, so out has to exist before it. On failure only
// the error is returned and the notes gathered so far are dropped with out.
base::Result<JSONResumeExport> ToJSONResume(const Resume& resume, const std::vector<std::string>& section_order) {
  JSONResumeExport out;
  auto json = Exporter(out.notes).run(resume, section_order);
  if (!json) return base::Fail(json.error());
  out.json = std::move(*json);
  return out;
}

}  // namespace quillet::resume
