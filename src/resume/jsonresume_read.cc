// Reading a JSON Resume document into the resume record.
//
// Every member of the document either finds its field in the record or is
// copied into the record's extras: a sparse copy of the document that holds
// only what was not mapped (members by name, entries of a list by their
// place among the list's entries). The writer merges it back, so that a
// document read here and written again gives every value back.
#include <algorithm>
#include <optional>
#include <type_traits>

#include "src/base/gofmt.h"
#include "src/base/json.h"
#include "src/base/json_codec.h"
#include "src/base/unicode.h"
#include "src/resume/jsonresume.h"
#include "src/resume/jsonresume_internal.h"
#include "src/resume/loader.h"
#include "src/resume/markdown.h"

namespace quillet::resume {

using namespace jsonresume_internal;  // NOLINT(build/namespaces): the package's own helpers

namespace {

using base::JSONValue;
using Kind = JSONValue::Kind;

// A place in the document: its text for messages ("work[2].url") and its
// steps into the extras, where an entry of a list is counted among the
// entries that were read (an entry of the wrong type is not one).
struct Path {
  struct Step {
    std::string key;
    size_t index = 0;
    bool is_index = false;
  };
  std::string text;
  std::vector<Step> steps;

  Path key(std::string_view k) const {
    Path p = *this;
    p.text = text.empty() ? std::string(k) : text + "." + std::string(k);
    p.steps.push_back({std::string(k), 0, false});
    return p;
  }
  Path at(size_t doc_index, size_t entry_index) const {
    Path p = *this;
    p.text = text + "[" + std::to_string(doc_index) + "]";
    p.steps.push_back({"", entry_index, true});
    return p;
  }
};

std::string preview(const JSONValue& v) {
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
      for (std::string_view key : {"name", "title", "language", "organization", "institution", "network"}) {
        for (const auto& [k, m] : v.object()) {
          if (k == key && m.kind() == Kind::kString && !m.text().empty()) return clip(m.text());
        }
      }
      return "{...}";
    case Kind::kArray: {
      std::string out = "[";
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

const JSONValue* find(const JSONValue& obj, std::string_view key) {
  const JSONValue* found = nullptr;
  if (obj.kind() != Kind::kObject) return nullptr;
  for (const auto& [k, v] : obj.object()) {
    if (k == key) found = &v;  // a later duplicate wins
  }
  return found;
}

void addOnce(std::vector<std::string>& order, std::string_view key) {
  if (std::find(order.begin(), order.end(), key) == order.end()) order.emplace_back(key);
}

std::string educationTag(size_t i) { return "education:" + std::to_string(i); }

// The order the writer gives entries of several record lists in one
// standard list: grouped by list, in the order of `rank`.
std::vector<std::string> writerOrder(std::vector<std::string> tags, const std::vector<std::string>& rank) {
  auto pos = [&](const std::string& t) {
    auto it = std::find(rank.begin(), rank.end(), t);
    return it - rank.begin();
  };
  std::stable_sort(tags.begin(), tags.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  return tags;
}

// Placeholder in the document order for the awards section, whose entries
// are placed only once every education is known.
constexpr std::string_view kAwardsSlot = "\x01" "awards";

class Importer {
 public:
  base::Result<JSONResumeImport> run(std::string_view data);

 private:
  // Lists `v` as not placed and keeps it in the extras (unless `keep` is
  // false: an entry of a list that is not an object has no place there).
  void unplaced(const Path& path, const JSONValue& v, std::string_view why = "no place in the resume record",
                bool keep_it = true) {
    if (keep_it) keep(path, v);
    if (isEmpty(v)) return;
    out_.unplaced.push_back(path.text + " " + preview(v) + ": " + std::string(why));
  }
  // Copies `v` into the extras at `path`, without a word: a value the
  // standard defines but the record does not show (meta), or one the writer
  // would not write back by itself (an empty text, a null).
  void keep(const Path& path, const JSONValue& v);
  bool isKind(const Path& path, const JSONValue& v, Kind kind, std::string_view what, bool keep_it = true) {
    if (v.kind() == kind) return true;
    if (v.is_null()) {
      if (keep_it) keep(path, v);
    } else {
      unplaced(path, v, "expected " + std::string(what), keep_it);
    }
    return false;
  }
  // Remembers that `v` at `path` is written back as the text `as`.
  void noteForm(const Path& path, const JSONValue& v, const std::string& as) {
    Node form = Node::Object();
    Node& steps = form.member("path");
    steps = Node::Array();
    for (const Path::Step& s : path.steps) {
      Node n;
      n.kind = s.is_index ? Kind::kNumber : Kind::kString;
      n.text = s.is_index ? std::to_string(s.index) : s.key;
      steps.items.push_back(std::move(n));
    }
    form.member("was") = Node::From(v);
    Node& to = form.member("as");
    to.kind = Kind::kString;
    to.text = as;
    forms_.push_back(std::move(form));
  }
  std::string str(const Path& path, const JSONValue& v) {
    if (v.kind() == Kind::kNumber) {  // a number where text belongs ("score": 3.8)
      noteForm(path, v, v.text());
      return v.text();
    }
    if (!isKind(path, v, Kind::kString, "text")) return "";
    if (v.text().empty()) keep(path, v);
    return v.text();
  }
  // `empty_written` says whether the writer writes the list when it is
  // empty; when it does not, an empty list is kept in the extras.
  Slice<std::string> strings(const Path& path, const JSONValue& v, bool empty_written = false) {
    Slice<std::string> out;
    if (!isKind(path, v, Kind::kArray, "a list of text")) return out;
    out = Slice<std::string>::Empty();
    if (v.array().empty() && !empty_written) keep(path, v);
    for (size_t i = 0; i < v.array().size(); ++i) {
      const JSONValue& e = v.array()[i];
      if (e.kind() == Kind::kString || e.kind() == Kind::kNumber) {
        out.push_back(e.text());
      } else {
        unplaced(path.at(i, i), e, "expected text", false);
      }
    }
    return out;
  }
  bool boolean(const Path& path, const JSONValue& v) {
    if (!isKind(path, v, Kind::kBool, "true or false")) return false;
    if (!v.bool_value()) keep(path, v);  // the writer writes true only
    return v.bool_value();
  }
  // A date of the standard ("2021", "2021-03", "2021-03-15"), a timestamp,
  // or a month and year as people write them ("Mar 2021"). Empty text and
  // words for "ongoing" give nothing (and are kept as written).
  std::optional<PartialDate> date(const Path& path, const JSONValue& v) {
    auto read = [&](PartialDate d) {
      std::string why;
      auto written = isoDate(d, why);
      if (written && (v.kind() != Kind::kString || *written != v.text())) noteForm(path, v, *written);
      return std::optional<PartialDate>(d);
    };
    if (v.kind() == Kind::kNumber && v.text().size() == 4) {
      PartialDate d;
      if (d.UnmarshalJSON(v.text())) return read(d);
    }
    if (!isKind(path, v, Kind::kString, "a date")) return std::nullopt;
    std::string_view text = base::TrimSpaceView(v.text());
    std::string lower = lowerASCII(text);
    if (text.empty() || lower == "present" || lower == "current" || lower == "now" || lower == "ongoing") {
      keep(path, v);
      return std::nullopt;
    }
    PartialDate d;
    if (d.UnmarshalJSON(text)) return read(d);
    if (PartialDate md = parseDate(text); !md.IsZero()) return read(md);
    unplaced(path, v, "not a date (YYYY, YYYY-MM or YYYY-MM-DD)");
    return std::nullopt;
  }
  // Calls f(path, entry) for each object of the list. The entries' places
  // in the extras count objects only.
  template <typename F>
  void eachItem(const Path& path, const JSONValue& v, F&& f) {
    if (!isKind(path, v, Kind::kArray, "a list")) return;
    size_t n = 0;
    for (size_t i = 0; i < v.array().size(); ++i) {
      const JSONValue& e = v.array()[i];
      Path p = path.at(i, n);
      if (!isKind(p, e, Kind::kObject, "an object", false)) continue;
      f(p, e);
      ++n;
    }
    list_sizes_.emplace_back(path.steps, n);
  }
  // A standard list read into an optional section of the record: the
  // section is made (and its list marked present) when the document has the
  // list, it takes `key`'s place in the section order, and each object is
  // parse(path, entry)'s item.
  template <typename Section, typename Item, typename Parse>
  void readSection(const Path& path, const JSONValue& v, std::optional<Section>& section,
                   Slice<Item> Section::*items, std::string_view key, Parse parse) {
    if (v.kind() == Kind::kArray) {
      if (!section) section.emplace();
      ((*section).*items).MarkPresent();
      addOnce(doc_order_, key);
    }
    eachItem(path, v, [&](const Path& ep, const JSONValue& e) { ((*section).*items).push_back(parse(ep, e)); });
  }
  // The members of an entry: f(key, path, value) returns false for a key
  // it does not map, which is then listed and kept.
  template <typename F>
  void eachMember(const Path& path, const JSONValue& v, F&& f) {
    for (const auto& [key, m] : v.object()) {
      Path p = path.key(key);
      if (!f(key, p, m)) unplaced(p, m);
    }
  }
  // Remembers how a standard list interleaved entries of several record
  // lists when the writer would not give them in that order by itself.
  void noteOrder(std::string_view list, const std::vector<std::string>& tags, const std::vector<std::string>& rank) {
    if (writerOrder(tags, rank) == tags) return;
    hints_.emplace_back(std::string(list), tags);
  }

  Location location(const Path& path, const JSONValue& v);
  std::optional<Location> positionLocation(const Path& path, const JSONValue& obj);
  void basics(const Path& path, const JSONValue& v);
  Experience position(const Path& path, const JSONValue& v, bool volunteer);
  Volunteering volunteering(const Path& path, const JSONValue& v);
  Education education(const Path& path, const JSONValue& v);
  void award(const Path& path, const JSONValue& v);
  Certification certificate(const Path& path, const JSONValue& v);
  SkillCategory skill(const Path& path, const JSONValue& v);
  Language language(const Path& path, const JSONValue& v);
  Project project(const Path& path, const JSONValue& v);
  Publication publication(const Path& path, const JSONValue& v);
  Interest interest(const Path& path, const JSONValue& v);
  Reference reference(const Path& path, const JSONValue& v);
  void meta(const Path& path, const JSONValue& v);
  void finishExtras();

  std::string_view data_;
  JSONResumeImport out_;
  Node extras_ = Node::Object();
  std::optional<Node> stored_extras_;
  std::vector<std::pair<std::vector<Path::Step>, size_t>> list_sizes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> hints_;
  std::vector<size_t> bare_profiles_;
  bool no_url_ = false;
  std::vector<size_t> built_urls_;
  std::vector<Node> forms_;
  std::vector<std::string> doc_order_;
  std::vector<std::string> stored_order_;
  std::vector<std::pair<Path, const JSONValue*>> awards_;
  std::vector<std::string> award_tags_;
};

void Importer::keep(const Path& path, const JSONValue& v) {
  Node* cur = &extras_;
  for (const Path::Step& s : path.steps) {
    if (s.is_index) {
      if (cur->is_null()) *cur = Node::Array();
      if (cur->kind != Kind::kArray) return;
      if (cur->items.size() <= s.index) cur->items.resize(s.index + 1);
      cur = &cur->items[s.index];
    } else {
      if (cur->is_null()) *cur = Node::Object();
      if (cur->kind != Kind::kObject) return;
      cur = &cur->member(s.key);
    }
  }
  *cur = Node::From(v);
}

void Importer::finishExtras() {
  // Lists kept in part stand for every entry read, so that the writer can
  // tell when the record's list has changed length since.
  for (const auto& [steps, n] : list_sizes_) {
    Node* cur = &extras_;
    for (const Path::Step& s : steps) {
      if (!cur) break;
      if (s.is_index) {
        cur = cur->kind == Kind::kArray && s.index < cur->items.size() ? &cur->items[s.index] : nullptr;
      } else {
        cur = cur->find(s.key);
      }
    }
    if (cur && cur->kind == Kind::kArray && cur->items.size() < n) cur->items.resize(n);
  }
  if (!hints_.empty() || !bare_profiles_.empty() || no_url_ || !built_urls_.empty() || !forms_.empty()) {
    Node& order = extras_.member("meta");
    if (order.is_null()) order = Node::Object();
    if (order.kind == Kind::kObject) {
      Node& q = order.member("quillet");
      if (q.is_null()) q = Node::Object();
      if (q.kind == Kind::kObject) {
        Node& h = q.member(kOrderHint);
        h = Node::Object();
        for (const auto& [list, tags] : hints_) {
          Node& a = h.member(list);
          a = Node::Array();
          for (const auto& t : tags) {
            Node s;
            s.kind = Kind::kString;
            s.text = t;
            a.items.push_back(std::move(s));
          }
        }
        if (!forms_.empty()) {
          Node& f = h.member(kForms);
          f = Node::Array();
          f.items = forms_;
        }
        if (no_url_) {
          Node& t = h.member(kNoURL);
          t.kind = Kind::kBool;
          t.boolean = true;
        }
        for (const auto& [name, places] : {std::pair{kBareProfiles, &bare_profiles_}, std::pair{kBuiltURLs, &built_urls_}}) {
          if (places->empty()) continue;
          Node& a = h.member(name);
          a = Node::Array();
          for (size_t i : *places) {
            Node n;
            n.kind = Kind::kNumber;
            n.text = std::to_string(i);
            a.items.push_back(std::move(n));
          }
        }
      }
    }
  }
  extras_.sortMembers();
  if (stored_extras_) {
    // Extras that could not be merged into the document were stored whole.
    out_.resume.extras = stored_extras_->is_null() ? base::RawJSON{} : base::RawJSON{stored_extras_->compact()};
  } else if (!extras_.members.empty()) {
    out_.resume.extras = base::RawJSON{extras_.compact()};
  }
}

base::Result<JSONResumeImport> Importer::run(std::string_view data) {
  data_ = withoutBOM(data);
  auto doc = base::ParseJSON(data_);
  if (!doc) return base::Fail(base::Wrap(doc.error(), "failed to parse JSON Resume"));
  if (doc->kind() != Kind::kObject) {
    return base::Fail(base::Errorf("failed to parse JSON Resume: the document is {}, not an object",
                                   doc->TypeName()));
  }
  Resume& r = out_.resume;
  const Path root;
  // Where a record section stands in the document, by the first standard
  // key that fills it.
  bool has_schema = false;
  for (const auto& [key, v] : doc->object()) {
    Path p = root.key(key);
    if (key == "$schema") {
      has_schema = true;
      if (v.kind() != Kind::kString || v.text() != kJSONResumeSchemaURL) keep(p, v);
    } else if (key == "basics") {
      if (isKind(p, v, Kind::kObject, "an object")) basics(p, v);
      if (!r.summary.empty()) addOnce(doc_order_, "summary");
    } else if (key == "work") {
      if (v.kind() == Kind::kArray) {
        r.experience.positions.MarkPresent();
        addOnce(doc_order_, "experience");
      }
      eachItem(p, v, [&](const Path& ep, const JSONValue& e) { r.experience.positions.push_back(position(ep, e, false)); });
    } else if (key == "volunteer") {
      // An entry with an employment type is a position the writer put here;
      // the others are the volunteer section's.
      std::vector<std::string> tags;
      if (v.kind() == Kind::kArray && v.array().empty()) {
        if (!r.volunteer) r.volunteer.emplace();
        r.volunteer->items.MarkPresent();
        addOnce(doc_order_, "volunteer");
      }
      eachItem(p, v, [&](const Path& ep, const JSONValue& e) {
        const JSONValue* type = find(e, "employmentType");
        if (type && type->kind() == Kind::kString && !type->text().empty()) {
          r.experience.positions.MarkPresent();
          r.experience.positions.push_back(position(ep, e, true));
          addOnce(doc_order_, "experience");
          tags.emplace_back("experience");
        } else {
          if (!r.volunteer) r.volunteer.emplace();
          r.volunteer->items.push_back(volunteering(ep, e));
          addOnce(doc_order_, "volunteer");
          tags.emplace_back("volunteer");
        }
      });
      noteOrder("volunteer", tags, {"experience", "volunteer"});
    } else if (key == "education") {
      if (v.kind() == Kind::kArray) {
        r.education.institutions.MarkPresent();
        addOnce(doc_order_, "education");
      }
      eachItem(p, v, [&](const Path& ep, const JSONValue& e) { r.education.institutions.push_back(education(ep, e)); });
    } else if (key == "awards") {
      // Placed once every education is known: an award has its place with
      // the institution that gave it.
      if (v.kind() == Kind::kArray && v.array().empty()) {
        if (!r.awards) r.awards.emplace();
        r.awards->items.MarkPresent();
      }
      addOnce(doc_order_, kAwardsSlot);
      eachItem(p, v, [&](const Path& ep, const JSONValue& e) { awards_.emplace_back(ep, &e); });
    } else if (key == "certificates") {
      readSection(p, v, r.certifications, &std::remove_reference_t<decltype(*r.certifications)>::items, "certifications",
                  [&](const Path& ep, const JSONValue& e) { return certificate(ep, e); });
    } else if (key == "skills") {
      if (v.kind() == Kind::kArray) {
        r.skills.categories.MarkPresent();
        addOnce(doc_order_, "skills");
      }
      eachItem(p, v, [&](const Path& ep, const JSONValue& e) { r.skills.categories.push_back(skill(ep, e)); });
    } else if (key == "languages") {
      readSection(p, v, r.languages, &std::remove_reference_t<decltype(*r.languages)>::languages, "languages",
                  [&](const Path& ep, const JSONValue& e) { return language(ep, e); });
    } else if (key == "projects") {
      readSection(p, v, r.projects, &std::remove_reference_t<decltype(*r.projects)>::projects, "projects",
                  [&](const Path& ep, const JSONValue& e) { return project(ep, e); });
    } else if (key == "publications") {
      readSection(p, v, r.publications, &std::remove_reference_t<decltype(*r.publications)>::items, "publications",
                  [&](const Path& ep, const JSONValue& e) { return publication(ep, e); });
    } else if (key == "interests") {
      readSection(p, v, r.interests, &std::remove_reference_t<decltype(*r.interests)>::items, "interests",
                  [&](const Path& ep, const JSONValue& e) { return interest(ep, e); });
    } else if (key == "references") {
      readSection(p, v, r.references, &std::remove_reference_t<decltype(*r.references)>::items, "references",
                  [&](const Path& ep, const JSONValue& e) { return reference(ep, e); });
    } else if (key == "meta") {
      if (isKind(p, v, Kind::kObject, "an object")) meta(p, v);
    } else {
      // Keys of other tools and themes: kept whole, and listed item by item.
      keep(p, v);
      if (v.kind() == Kind::kArray) {
        for (size_t i = 0; i < v.array().size(); ++i) unplaced(p.at(i, i), v.array()[i], "no place in the resume record", false);
      } else {
        unplaced(p, v, "no place in the resume record", false);
      }
    }
  }
  // A document without "$schema" is written back without one.
  if (!has_schema) extras_.member("$schema") = Node();
  // Nor without basics, which it always writes.
  if (!find(*doc, "basics")) extras_.member("basics") = Node();

  for (const auto& [path, v] : awards_) award(path, *v);
  noteOrder("awards", award_tags_, [&] {
    std::vector<std::string> rank;
    for (size_t i = 0; i < r.education.institutions.size(); ++i) rank.push_back(educationTag(i));
    rank.emplace_back("awards");
    return rank;
  }());
  if (auto slot = std::find(doc_order_.begin(), doc_order_.end(), kAwardsSlot); slot != doc_order_.end()) {
    if (r.awards) {
      *slot = "awards";
    } else {
      doc_order_.erase(slot);
    }
  }
  finishExtras();

  // A stored order (written when the document's own order does not give
  // the resume's) wins for the sections it names; sections it does not name
  // follow in document order.
  std::vector<std::string> order;
  for (const std::string& k : stored_order_) {
    bool in_doc = std::find(doc_order_.begin(), doc_order_.end(), k) != doc_order_.end();
    if (in_doc || FindCustomSection(r, k)) addOnce(order, k);
  }
  for (const std::string& k : doc_order_) addOnce(order, k);
  out_.section_order = std::move(order);
  return std::move(out_);
}

Location Importer::location(const Path& path, const JSONValue& v) {
  Location loc;
  std::string region, province, country_code, country;
  bool has_province = false;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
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
    } else if (key == "address") {
      loc.address = str(p, m);
    } else if (key == "postalCode") {
      loc.postal_code = str(p, m);
    } else {
      return false;
    }
    return true;
  });
  // A province alone is written as the region too (themes show the region);
  // see Exporter::locationObject.
  loc.province = province;
  loc.state = has_province && region == province ? "" : region;
  loc.country = !country_code.empty() ? country_code : country;
  if (!country_code.empty() && !country.empty() && country != country_code) {
    // The record has one country; the name travels in the extras.
    keep(path.key("country"), *find(v, "country"));
  }
  return loc;
}

// The standard's location string, or its exact form under "locationParts"
// while that still spells the same string.
std::optional<Location> Importer::positionLocation(const Path& path, const JSONValue& obj) {
  const JSONValue* text = find(obj, "location");
  const JSONValue* parts = find(obj, "locationParts");
  std::optional<Location> loc;
  std::string s;
  if (text) {
    if (text->kind() == Kind::kObject) {
      // Some documents give a location object here, as basics has it.
      return location(path.key("location"), *text);
    }
    s = str(path.key("location"), *text);
  }
  if (!base::TrimSpaceView(s).empty()) loc = locationFromString(s);
  if (parts && parts->kind() == Kind::kObject) {
    Location exact = location(path.key("locationParts"), *parts);
    if (locationToString(exact) == base::TrimSpaceView(s)) loc = exact;
  }
  if (loc && text->kind() == Kind::kString && locationToString(*loc) != text->text()) {
    noteForm(path.key("location"), *text, locationToString(*loc));
  }
  return loc;
}

void Importer::basics(const Path& path, const JSONValue& v) {
  Contact& c = out_.resume.contact;
  std::optional<Link> website;
  Slice<Link> links;
  std::vector<std::string> tags;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      c.name = str(p, m);
    } else if (key == "label") {
      c.headline = str(p, m);
    } else if (key == "image") {
      std::string image = str(p, m);
      if (image.empty()) return true;
      if (IsAcceptedImageReference(image)) {
        c.image = image;
      } else {
        // A photo on the web is never fetched; the address is kept for the
        // way back.
        unplaced(p, m, "a photo on the web or an absolute path is not shown (only a relative path or a data: URI)");
      }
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
      eachItem(p, m, [&](const Path& pp, const JSONValue& e) {
        Profile pr;
        std::string marker;
        eachMember(pp, e, [&](const std::string& k, const Path& mp, const JSONValue& mv) {
          if (k == "network") {
            pr.network = str(mp, mv);
          } else if (k == "username") {
            pr.username = str(mp, mv);
          } else if (k == "url") {
            pr.url = str(mp, mv);
          } else if (k == kSectionMarker) {
            marker = str(mp, mv);
          } else {
            return false;
          }
          return true;
        });
        // A profile that a link holds whole stays a link, as templates show
        // links; any other keeps its user name as a profile.
        // A well-known network's address follows from the user name; the
        // link shows it, and the writer leaves it out again.
        bool built = false;
        if (marker != "profiles" && pr.url.empty() && !profileURL(pr.network, pr.username).empty()) {
          pr.url = profileURL(pr.network, pr.username);
          built = true;
          built_urls_.push_back(tags.size());
        }
        if (marker != "profiles" && (built || profileIsLink(pr.network, pr.username, pr.url))) {
          // The writer gives a link the user name its address ends in; one
          // written otherwise is kept as it was.
          std::string derived = usernameFromURL(pr.network, pr.url);
          const JSONValue* user = find(e, "username");
          if (!user && !derived.empty()) bare_profiles_.push_back(tags.size());
          if (user && !pr.username.empty() && pr.username != derived) keep(pp.key("username"), *user);
          links.push_back(Link{pr.url, pr.network});
          tags.emplace_back("link");
        } else {
          c.profiles.push_back(std::move(pr));
          tags.emplace_back("profile");
        }
      });
      if (m.kind() == Kind::kArray && m.array().empty()) keep(p, m);
    } else {
      return false;
    }
    return true;
  });
  if (website) c.links.push_back(*website);
  no_url_ = !website && !links.empty() && links[0].label.empty() && !links[0].uri.empty();
  for (auto& l : links) c.links.push_back(std::move(l));
  noteOrder("profiles", tags, {"link", "profile"});
}

Experience Importer::position(const Path& path, const JSONValue& v, bool volunteer) {
  Experience e;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if ((key == "name" && !volunteer) || (key == "organization" && volunteer)) {
      e.company = str(p, m);
    } else if (key == "position") {
      e.title = str(p, m);
    } else if (key == "employmentType") {
      e.employment_type = str(p, m);
    } else if (key == "url") {
      e.url = str(p, m);
    } else if (key == "description") {
      e.summary = str(p, m);
    } else if (key == "startDate") {
      if (auto d = date(p, m)) e.dates.start = *d;
    } else if (key == "endDate") {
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
      return false;
    }
    return true;
  });
  e.location = positionLocation(path, v);
  return e;
}

Volunteering Importer::volunteering(const Path& path, const JSONValue& v) {
  Volunteering vo;
  std::optional<PartialDate> start, end;
  bool dated = false;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "organization") {
      vo.organization = str(p, m);
    } else if (key == "position") {
      vo.role = str(p, m);
    } else if (key == "url") {
      vo.url = str(p, m);
    } else if (key == "startDate") {
      start = date(p, m);
      dated = dated || start;
    } else if (key == "endDate") {
      end = date(p, m);
      dated = dated || end;
    } else if (key == "summary") {
      vo.summary = str(p, m);
    } else if (key == "highlights") {
      vo.highlights = strings(p, m);
    } else if (key == "location" || key == "locationParts") {
      // Read together below.
    } else {
      return false;
    }
    return true;
  });
  if (dated) vo.dates = DateRange{start.value_or(PartialDate{}), end};
  vo.location = positionLocation(path, v);
  return vo;
}

Education Importer::education(const Path& path, const JSONValue& v) {
  Education ed;
  std::string area;
  const JSONValue* specializations = nullptr;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "institution") {
      ed.institution = str(p, m);
    } else if (key == "url") {
      ed.url = str(p, m);
    } else if (key == "studyType") {
      ed.degree.name = str(p, m);
    } else if (key == "area") {
      area = str(p, m);
    } else if (key == "specializations") {
      specializations = &m;
    } else if (key == "courses") {
      ed.courses = strings(p, m);
    } else if (key == "descriptions") {
      ed.degree.descriptions = strings(p, m);
    } else if (key == "startDate") {
      if (auto d = date(p, m)) ed.dates.start = *d;
    } else if (key == "endDate") {
      ed.dates.end = date(p, m);
    } else if (key == "score") {
      std::string score = str(p, m);
      if (score.empty()) return true;
      GPA gpa;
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
      if (!isKind(p, m, Kind::kObject, "an object")) return true;
      Thesis t;
      base::JSONDecodeContext ctx(data_);
      (void)base::DecodeJSONValue(ctx, m, t);
      if (ctx.saved()) {
        unplaced(p, m, "not a thesis record");
      } else {
        ed.thesis = std::move(t);
      }
    } else {
      return false;
    }
    return true;
  });
  // The area is one text; the exact list is used while it spells the same.
  if (!base::TrimSpaceView(area).empty()) ed.specializations = Slice<std::string>{area};
  if (specializations) {
    Slice<std::string> list = strings(path.key("specializations"), *specializations);
    std::string joined;
    for (const auto& s : list) joined += (joined.empty() ? "" : ", ") + s;
    if (joined == area) {
      ed.specializations = std::move(list);
    } else {
      keep(path.key("specializations"), *specializations);
    }
  }
  return ed;
}

void Importer::award(const Path& path, const JSONValue& v) {
  AwardEntry a;
  std::string marker;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "title") {
      a.title = str(p, m);
    } else if (key == "date") {
      a.date = date(p, m);
    } else if (key == "awarder") {
      a.awarder = str(p, m);
    } else if (key == "summary") {
      a.summary = str(p, m);
    } else if (key == kSectionMarker) {
      marker = str(p, m);
    } else {
      return false;
    }
    return true;
  });
  Resume& r = out_.resume;
  if (marker != "awards") {
    std::string want = base::ToLower(base::TrimSpaceView(a.awarder));
    auto& list = r.education.institutions;
    for (size_t i = 0; i < list.size(); ++i) {
      if (base::ToLower(base::TrimSpaceView(list[i].institution)) != want) continue;
      // The writer names the institution as the education spells it.
      if (a.awarder != list[i].institution) noteForm(path.key("awarder"), *find(v, "awarder"), list[i].institution);
      list[i].awards.push_back(Award{a.title, a.date, a.summary});
      addOnce(doc_order_, "education");
      award_tags_.push_back(educationTag(i));
      return;
    }
  }
  if (!r.awards) r.awards.emplace();
  r.awards->items.push_back(std::move(a));
  award_tags_.emplace_back("awards");
}

Certification Importer::certificate(const Path& path, const JSONValue& v) {
  Certification c;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      c.name = str(p, m);
    } else if (key == "issuer") {
      c.issuer = str(p, m);
    } else if (key == "date") {
      c.date = date(p, m);
    } else if (key == "url") {
      c.url = str(p, m);
    } else if (key == "notes") {
      c.notes = str(p, m);
    } else {
      return false;
    }
    return true;
  });
  return c;
}

SkillCategory Importer::skill(const Path& path, const JSONValue& v) {
  SkillCategory s;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      s.category = str(p, m);
    } else if (key == "level") {
      s.level = str(p, m);
    } else if (key == "keywords") {
      s.items = strings(p, m, true);
    } else {
      return false;
    }
    return true;
  });
  return s;
}

Language Importer::language(const Path& path, const JSONValue& v) {
  Language l;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "language") {
      l.name = str(p, m);
    } else if (key == "fluency") {
      l.proficiency = str(p, m);
    } else {
      return false;
    }
    return true;
  });
  return l;
}

Project Importer::project(const Path& path, const JSONValue& v) {
  Project pr;
  std::optional<PartialDate> start, end;
  bool dated = false;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      pr.name = str(p, m);
    } else if (key == "description") {
      pr.description = str(p, m);
    } else if (key == "url") {
      pr.link.uri = str(p, m);
    } else if (key == "urlLabel") {
      pr.link.label = str(p, m);
    } else if (key == "highlights") {
      pr.highlights = strings(p, m);
    } else if (key == "keywords") {
      pr.technologies = strings(p, m);
    } else if (key == "roles") {
      pr.roles = strings(p, m);
    } else if (key == "entity") {
      pr.entity = str(p, m);
    } else if (key == "type") {
      pr.type = str(p, m);
    } else if (key == "tags") {
      pr.keywords = strings(p, m);
    } else if (key == "startDate") {
      start = date(p, m);
      dated = dated || start;
    } else if (key == "endDate") {
      end = date(p, m);
      dated = dated || end;
    } else {
      return false;
    }
    return true;
  });
  if (dated) pr.dates = DateRange{start.value_or(PartialDate{}), end};
  return pr;
}

Publication Importer::publication(const Path& path, const JSONValue& v) {
  Publication pu;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      pu.title = str(p, m);
    } else if (key == "publisher") {
      pu.publisher = str(p, m);
    } else if (key == "releaseDate") {
      pu.date = date(p, m);
    } else if (key == "url") {
      pu.url = str(p, m);
    } else if (key == "summary") {
      pu.summary = str(p, m);
    } else if (key == "authors") {
      pu.authors = strings(p, m);
    } else {
      return false;
    }
    return true;
  });
  return pu;
}

Interest Importer::interest(const Path& path, const JSONValue& v) {
  Interest in;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      in.name = str(p, m);
    } else if (key == "keywords") {
      in.keywords = strings(p, m);
    } else {
      return false;
    }
    return true;
  });
  return in;
}

Reference Importer::reference(const Path& path, const JSONValue& v) {
  Reference re;
  eachMember(path, v, [&](const std::string& key, const Path& p, const JSONValue& m) {
    if (key == "name") {
      re.name = str(p, m);
    } else if (key == "reference") {
      re.reference = str(p, m);
    } else if (key == "contact") {
      re.contact = str(p, m);
    } else {
      return false;
    }
    return true;
  });
  return re;
}

template <typename T>
std::optional<T>& sectionFor(Resume& r, std::optional<T> Resume::*field) {
  if (!(r.*field)) (r.*field).emplace();
  return r.*field;
}

void Importer::meta(const Path& path, const JSONValue& v) {
  Resume& r = out_.resume;
  for (const auto& [key, m] : v.object()) {
    Path p = path.key(key);
    if (key != "quillet") {
      keep(p, m);  // canonical, version, lastModified, and a theme's own
      continue;
    }
    if (!isKind(p, m, Kind::kObject, "an object")) continue;
    for (const auto& [qk, qv] : m.object()) {
      Path qp = p.key(qk);
      if (qk == "sectionOrder") {
        for (const auto& s : strings(qp, qv)) {
          if (IsSectionKey(s) || IsCustomSectionKey(s)) stored_order_.push_back(s);
        }
      } else if (qk == "layout") {
        if (!isKind(qp, qv, Kind::kObject, "an object")) continue;
        Layout layout;
        base::JSONDecodeContext ctx(data_);
        (void)base::DecodeJSONValue(ctx, qv, layout);
        if (ctx.saved()) {
          unplaced(qp, qv, "not a layout record");
        } else {
          r.layout = layout;
        }
      } else if (qk == "customSections") {
        Slice<CustomSection> sections;
        base::JSONDecodeContext ctx(data_);
        (void)base::DecodeJSONValue(ctx, qv, sections);
        if (ctx.saved()) {
          unplaced(qp, qv, "not a list of custom sections");
        } else {
          r.custom_sections = std::move(sections);
        }
      } else if (qk == "extras") {
        stored_extras_ = Node::From(qv);
      } else if (qk == kOrderHint) {
        // Worked out again from the document as it stands.
      } else if (qk == "titles") {
        if (!isKind(qp, qv, Kind::kObject, "an object")) continue;
        for (const auto& [section, title_value] : qv.object()) {
          Path tp = qp.key(section);
          std::string title = str(tp, title_value);
          if (section == "skills") {
            r.skills.title = title;
          } else if (section == "experience") {
            r.experience.title = title;
          } else if (section == "education") {
            r.education.title = title;
          } else if (section == "projects") {
            sectionFor(r, &Resume::projects)->title = title;
          } else if (section == "certifications") {
            sectionFor(r, &Resume::certifications)->title = title;
          } else if (section == "languages") {
            sectionFor(r, &Resume::languages)->title = title;
          } else if (section == "publications") {
            sectionFor(r, &Resume::publications)->title = title;
          } else if (section == "awards") {
            sectionFor(r, &Resume::awards)->title = title;
          } else if (section == "volunteer") {
            sectionFor(r, &Resume::volunteer)->title = title;
          } else if (section == "interests") {
            sectionFor(r, &Resume::interests)->title = title;
          } else if (section == "references") {
            sectionFor(r, &Resume::references)->title = title;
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

}  // namespace

bool IsJSONResume(std::string_view data) {
  bool basics = false, contact = false;
  base::ScanTopLevelKeys(withoutBOM(data), [&](std::string_view key) {
    if (key == "basics") basics = true;
    if (key == "contact") contact = true;
  });
  return basics && !contact;
}

base::Result<JSONResumeImport> FromJSONResume(std::string_view data) { return Importer().run(data); }

}  // namespace quillet::resume
