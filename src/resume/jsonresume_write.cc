// Writing the resume record as a JSON Resume document.
//
// The record's fields are written in the standard's terms (and under extra
// keys where the standard has none); then the record's extras, the members
// of the document it was read from that have no field, are merged back in.
// The result is read once more: where that would not give back the record's
// extras or its section order, they are stored under meta.quillet as well.
#include <algorithm>
#include <map>
#include <optional>

#include "src/base/json.h"
#include "src/base/json_codec.h"
#include "src/base/unicode.h"
#include "src/resume/jsonresume.h"
#include "src/resume/jsonresume_internal.h"
#include "src/resume/loader.h"

namespace quillet::resume {

using namespace jsonresume_internal;  // NOLINT(build/namespaces): the package's own helpers

namespace {

using base::JSONWriter;
using Kind = base::JSONValue::Kind;

// Gives paths such as "awards.items[2]", the form used in the notes and for the extras that find
// no entry.
std::string index(std::string_view path, size_t i) { return std::string(path) + "[" + std::to_string(i) + "]"; }

// Keeps the first place of a repeated key: adding "skills", "awards", "skills" leaves "skills",
// "awards".
void addOnce(std::vector<std::string>& order, std::string_view key) {
  if (std::find(order.begin(), order.end(), key) == order.end()) order.emplace_back(key);
}

// Compares without regard to case or surrounding space, so " MIT " matches "mit". Two blank names
// match as well.
bool sameName(std::string_view a, std::string_view b) {
  return base::ToLower(base::TrimSpaceView(a)) == base::ToLower(base::TrimSpaceView(b));
}

// One entry of a standard list that gathers several record lists: which
// list ("link", "education:2", ...) and its place in that list.
struct Entry {
  std::string tag;
  size_t index;
};

// Serves a single run(): the writer and the flags below are never reset. The methods write
// straight into w_ as they go, so their call order is the member order of the document, and
// section() has to set trailing_volunteers_ before volunteerList() reads it. The resume and the
// notes are held by reference and must outlive the object.
class Exporter {
 public:
  Exporter(const Resume& r, std::vector<std::string>& notes) : r_(r), notes_(notes) {
    // Extras that do not parse, or that are a JSON null, leave extras_ unset. There are then no
    // hints to follow and nothing to merge.
    if (auto parsed = r.extras.Parse(); parsed && !parsed->is_null()) extras_ = Node::From(*parsed);
  }
  base::Result<std::string> run(const std::vector<std::string>& order);

 private:
  // Leaves the key out for an empty value, so callers can pass optional fields without testing
  // them first.
  void str(std::string_view key, std::string_view value) {
    if (value.empty()) return;
    w_.Key(key);
    w_.String(value);
  }
  // Leaves the key out for an empty list, nil or not. Where an empty list has to stay visible as
  // [], the caller writes the array itself.
  void strings(std::string_view key, const Slice<std::string>& list) {
    if (list.empty()) return;
    w_.Key(key);
    w_.BeginArray();
    for (const auto& s : list) w_.String(s);
    w_.EndArray();
  }
  // The text and the reason from isoDate are handled apart: a date can be written and still leave
  // a note, and one that gives no text writes no key at all. A note reads like
  // "experience.positions[0].startDate: ...".
  void date(std::string_view key, const PartialDate& d, const std::string& where) {
    if (d.IsZero()) return;
    std::string why;
    auto text = isoDate(d, why);
    if (!why.empty()) notes_.push_back(where + "." + std::string(key) + ": " + why);
    if (!text) return;
    w_.Key(key);
    w_.String(*text);
  }
  // A missing end and an end that is zero both write no "endDate"; date() drops the second.
  void dates(const DateRange& range, const std::string& where) {
    date("startDate", range.start, where);
    if (range.end) date("endDate", *range.end, where);
  }
  // The extras' entry `i` of the list at `keys`, or null.
  const Node* extraAt(std::initializer_list<std::string_view> keys, size_t i) const {
    // A missing member turns the walk into null, which the remaining steps carry along, so a
    // partial path is not an error.
    const Node* n = extras_ ? &*extras_ : nullptr;
    for (std::string_view k : keys) n = n ? n->find(k) : nullptr;
    if (!n || n->kind != Kind::kArray || i >= n->items.size()) return nullptr;
    return &n->items[i];
  }
  // Looks up meta.quillet.<kOrderHint>.<name> in the extras: what was remembered about the form of
  // the document when it was read. This reads extras_ itself, which run() leaves whole, so hints
  // still work after the merge.
  const Node* hint(std::string_view name) const {
    const Node* n = extras_ ? extras_->find("meta") : nullptr;
    if (n) n = n->find("quillet");
    if (n) n = n->find(kOrderHint);
    return n ? n->find(name) : nullptr;
  }
  // Tells whether position `j` of the written list is among the numbers of the hint `name`.
  // Numbers are compared as text, so 3 matches "3" but not "3.0".
  bool listed(std::string_view name, size_t j) const {
    const Node* bare = hint(name);
    if (!bare || bare->kind != Kind::kArray) return false;
    return std::any_of(bare->items.begin(), bare->items.end(),
                       [&](const Node& n) { return n.kind == Kind::kNumber && n.text == std::to_string(j); });
  }
  // The entries in the order the document they were read from had them,
  // when the extras remember one that still fits; else as given.
  std::vector<Entry> ordered(std::string_view list, std::vector<Entry> entries) const;
  void locationObject(std::string_view key, const Location& loc);
  void locationText(const Location& loc);
  void position(const Experience& e, bool volunteer, const std::string& where);
  void volunteering(const Volunteering& v, const std::string& where);
  void volunteerList();
  void awardList();
  void basics();
  void section(std::string_view key, const std::vector<std::string>& sections);
  void meta();
  void merge(Node& target, const Node& patch, const std::string& where);

  const Resume& r_;
  JSONWriter w_;
  std::vector<std::string>& notes_;
  // The parsed extras, kept unchanged for the whole run: the hints are read from them, and they
  // may be stored whole at the end.
  std::optional<Node> extras_;
  // Paths of extras entries that lie past the end of the written list, filled by merge() and
  // turned into notes at the end of run().
  std::vector<std::string> dropped_;
  // The volunteer and awards lists can each be reached from two sections. These flags keep the
  // second call from writing the same key into the document again.
  bool volunteer_written_ = false;
  bool awards_written_ = false;
  size_t trailing_volunteers_ = 0;  // positions written to volunteer[]
};

// The hint is a list of tags, one for each entry. For "profile", "link", "link" and the entries
// link 0, link 1, profile 0, the result is profile 0, link 0, link 1.
std::vector<Entry> Exporter::ordered(std::string_view list, std::vector<Entry> entries) const {
  const Node* order = hint(list);
  if (!order || order->kind != Kind::kArray) return entries;
  std::vector<std::string> want, have;
  for (const Node& t : order->items) {
    if (t.kind != Kind::kString) return entries;
    want.push_back(t.text);
  }
  for (const Entry& e : entries) have.push_back(e.tag);
  // Sorted copies compare the tags and their counts without regard to order. One entry added or
  // removed since reading makes them differ, and the hint is then ignored as a whole rather than
  // applied in part.
  std::vector<std::string> a = want, b = have;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return entries;  // the lists have changed since
  std::vector<Entry> out;
  std::vector<bool> used(entries.size());
  // Each tag takes the first unused entry that bears it, so entries of one record list keep their
  // own order and the hint decides just how the lists interleave. The comparison above guarantees
  // that every tag finds an entry.
  for (const std::string& tag : want) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!used[i] && entries[i].tag == tag) {
        used[i] = true;
        out.push_back(entries[i]);
        break;
      }
    }
  }
  return out;
}

// Writes the object even when none of its fields is set, which gives {}. A location that is
// present but blank therefore still shows in the document.
void Exporter::locationObject(std::string_view key, const Location& loc) {
  w_.Key(key);
  w_.BeginObject();
  str("address", loc.address);
  str("postalCode", loc.postal_code);
  str("city", loc.city);
  // A province alone is also the region, which is what themes show; the
  // reader tells it from a state by the "province" key beside it.
  str("region", loc.state.empty() ? loc.province : loc.state);
  // The country goes under exactly one of two keys, depending on whether it looks like a code; an
  // empty one writes neither.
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

// The standard's one-line location, and the exact parts when the line alone
// would not give them back.
void Exporter::locationText(const Location& loc) {
  std::string text = locationToString(loc);
  str("location", text);
  // The line is read back and compared to decide whether it is enough. An empty line writes no
  // "location" key, so the parts are written then whatever the comparison says.
  if (!sameLocation(locationFromString(text), loc) || text.empty()) locationObject("locationParts", loc);
}

// Writes one entry of work[] or of volunteer[]. The two shapes differ in the key for the company
// and in the employment type, which work[] leaves out when it is empty.
void Exporter::position(const Experience& e, bool volunteer, const std::string& where) {
  w_.BeginObject();
  str(volunteer ? "organization" : "name", e.company);
  if (e.location) locationText(*e.location);
  // The names cross over here: the record's summary becomes "description", and its notes become
  // "summary" further down.
  str("description", e.summary);
  str("position", e.title);
  str("url", e.url);
  dates(e.dates, where);
  str("summary", e.notes);
  strings("highlights", e.highlights);
  // In volunteer[] the employment type is what tells a position from an
  // entry of the volunteer section.
  if (volunteer) {
    w_.Key("employmentType");
    w_.String(e.employment_type.empty() ? std::string(kVolunteer) : e.employment_type);
  } else {
    str("employmentType", e.employment_type);
  }
  strings("duties", e.duties);
  strings("technologies", e.technologies);
  w_.EndObject();
}

// An entry of the volunteer section. It must not gain an "employmentType", since that key is what
// marks a position of the experience in the same array.
void Exporter::volunteering(const Volunteering& v, const std::string& where) {
  w_.BeginObject();
  str("organization", v.organization);
  if (v.location) locationText(*v.location);
  str("position", v.role);
  str("url", v.url);
  if (v.dates) dates(*v.dates, where);
  str("summary", v.summary);
  strings("highlights", v.highlights);
  w_.EndObject();
}

// Writes "basics" even for an empty contact. run() takes the empty object out again when the
// document read had none.
void Exporter::basics() {
  const Contact& c = r_.contact;
  w_.Key("basics");
  w_.BeginObject();
  str("name", c.name);
  str("label", c.headline);
  str("image", c.image);
  str("email", c.email);
  str("phone", c.phone);
  size_t first_profile = 0;
  const Node* no_url = hint(kNoURL);
  // True unless the hint is the boolean true; a missing hint or one of another kind counts as no
  // hint.
  bool url_apart = !(no_url && no_url->kind == Kind::kBool && no_url->boolean);
  // A first link with an address and no label becomes basics.url, and the profiles then start at
  // link 1 so that it is not written twice. With a label, or with the hint set, it goes into
  // profiles[] like the others.
  if (url_apart && !c.links.empty() && c.links[0].label.empty() && !c.links[0].uri.empty()) {
    str("url", c.links[0].uri);
    first_profile = 1;
  }
  str("summary", r_.summary);
  if (c.location) locationObject("location", *c.location);
  std::vector<Entry> entries;
  for (size_t i = first_profile; i < c.links.size(); ++i) entries.push_back({"link", i});
  for (size_t i = 0; i < c.profiles.size(); ++i) entries.push_back({"profile", i});
  if (!entries.empty()) {
    w_.Key("profiles");
    w_.BeginArray();
    // From here `j` is the place in the written array and e.index the place in the record's list.
    // The extras and hints go by the document's positions, so they are looked up with `j`; mixing
    // the two would attach a user name to the wrong profile.
    std::vector<Entry> list = ordered("profiles", std::move(entries));
    for (size_t j = 0; j < list.size(); ++j) {
      const Entry& e = list[j];
      w_.BeginObject();
      if (e.tag == "link") {
        const Link& l = c.links[e.index];
        str("network", l.label);
        // The user name the document had, where it was not the one the
        // address gives.
        const Node* kept = extraAt({"basics", "profiles"}, j);
        // Three cases: a user name kept in the extras is written as it was, an entry listed as
        // bare gets none, and otherwise the name is derived from the address.
        if (kept) kept = kept->find("username");
        if (kept && kept->kind == Kind::kString) {
          str("username", kept->text);
        } else if (!listed(kBareProfiles, j)) {
          str("username", usernameFromURL(l.label, l.uri));
        }
        // An address built from the user name while reading is left out,
        // while it is still the one the user name gives.
        const Node* user = kept && kept->kind == Kind::kString ? kept : nullptr;
        // Built from the same user name that was chosen above. The address is left out only when
        // the entry is listed and still equals this text, so one edited since reading is written.
        std::string built = profileURL(l.label, user ? user->text : usernameFromURL(l.label, l.uri));
        if (!(listed(kBuiltURLs, j) && l.uri == built)) str("url", l.uri);
      } else {
        const Profile& p = c.profiles[e.index];
        str("network", p.network);
        str("username", p.username);
        str("url", p.url);
        // Marked where it would read back as a link.
        bool reads_as_link = profileIsLink(p.network, p.username, p.url) ||
                             (p.url.empty() && !profileURL(p.network, p.username).empty());
        // The second half of the test covers a profile with no address of its own whose network
        // and user name are enough for profileURL to give one.
        if (reads_as_link) str(kSectionMarker, "profiles");
      }
      w_.EndObject();
    }
    w_.EndArray();
  }
  str("credentials", c.credentials);
  w_.EndObject();
}

// volunteer[]: the volunteer section, and the positions of the experience
// that trail it as volunteer roles (see section()).
void Exporter::volunteerList() {
  // Called for the experience section, right after work[], and for the volunteer section;
  // whichever call has something to write first writes the whole list.
  if (volunteer_written_) return;
  const auto& positions = r_.experience.positions;
  std::vector<Entry> entries;
  // With 5 positions of which 2 trail, this takes positions 3 and 4. The index stays that of the
  // record, so notes name experience.positions[3] and not a place in volunteer[].
  for (size_t i = positions.size() - trailing_volunteers_; i < positions.size(); ++i) {
    entries.push_back({"experience", i});
  }
  // A list that is present but empty still counts, and is written as []; a nil one writes no key.
  bool section = r_.volunteer && !r_.volunteer->items.IsNil();
  if (section) {
    for (size_t i = 0; i < r_.volunteer->items.size(); ++i) entries.push_back({"volunteer", i});
  }
  // Returns without setting the flag, so a later call can still write the list. That matters when
  // the volunteer key comes before the experience but its section has no list: the trailing
  // positions are known only later.
  if (entries.empty() && !section) return;
  volunteer_written_ = true;
  w_.Key("volunteer");
  w_.BeginArray();
  for (const Entry& e : ordered("volunteer", std::move(entries))) {
    if (e.tag == "experience") {
      position(positions[e.index], true, index("experience.positions", e.index));
    } else {
      volunteering(r_.volunteer->items[e.index], index("volunteer.items", e.index));
    }
  }
  w_.EndArray();
}

// awards[]: the awards of each education (the institution is the awarder)
// and those of the awards section.
void Exporter::awardList() {
  if (awards_written_) return;
  const auto& list = r_.education.institutions;
  std::vector<Entry> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    // The tag carries the number of the institution, as in "education:2", so that ordered() can
    // tell the awards of two institutions apart.
    for (size_t k = 0; k < list[i].awards.size(); ++k) entries.push_back({"education:" + std::to_string(i), k});
  }
  // The entries before this count came from the institutions, and those after it from the awards
  // section.
  size_t from_education = entries.size();
  bool section = r_.awards && !r_.awards->items.IsNil();
  if (section) {
    for (size_t k = 0; k < r_.awards->items.size(); ++k) entries.push_back({"awards", k});
  }
  if (entries.empty() && !section) return;
  awards_written_ = true;
  // Which education an entry belongs to, from its tag.
  std::map<std::string, size_t> education_of;
  // Has to be done before the entries are moved into ordered() below. "education:2" maps to 2.
  for (size_t i = 0; i < from_education; ++i) {
    education_of[entries[i].tag] = std::stoul(entries[i].tag.substr(entries[i].tag.find(':') + 1));
  }
  w_.Key("awards");
  w_.BeginArray();
  for (const Entry& e : ordered("awards", std::move(entries))) {
    w_.BeginObject();
    if (e.tag == "awards") {
      const AwardEntry& a = r_.awards->items[e.index];
      str("title", a.title);
      if (a.date) date("date", *a.date, index("awards.items", e.index));
      str("awarder", a.awarder);
      str("summary", a.summary);
      // An awards section entry whose awarder is also the name of an institution looks just like
      // an award of that education. The marker records that it belongs to the section.
      bool would_join = std::any_of(list.begin(), list.end(),
                                    [&](const Education& ed) { return sameName(ed.institution, a.awarder); });
      if (would_join) str(kSectionMarker, "awards");
    } else {
      size_t i = education_of[e.tag];
      const Award& a = list[i].awards[e.index];
      str("title", a.name);
      if (a.date) date("date", *a.date, index(index("education.institutions", i) + ".awards", e.index));
      str("awarder", list[i].institution);
      str("summary", a.notes);
    }
    w_.EndObject();
  }
  w_.EndArray();
}

// Writes what belongs to one section key; a key with no branch here writes nothing. Throughout, a
// nil list leaves its key out while an empty list that is not nil is written as [], so the two
// stay distinct.
void Exporter::section(std::string_view key, const std::vector<std::string>& sections) {
  // A key that is not in the list compares as the end, that is, as coming last.
  auto before = [&](std::string_view a, std::string_view b) {
    auto ia = std::find(sections.begin(), sections.end(), a);
    auto ib = std::find(sections.begin(), sections.end(), b);
    return ia < ib;
  };
  if (key == "experience") {
    const auto& positions = r_.experience.positions;
    if (positions.IsNil()) return;
    // Volunteer roles go to volunteer[] when that keeps the order (they all
    // come after the others, and volunteer[] comes after work[]); otherwise
    // every role stays in work.
    size_t first_volunteer = positions.size();
    while (first_volunteer > 0 && isVolunteerType(positions[first_volunteer - 1].employment_type)) --first_volunteer;
    // If the volunteer section has its turn first, volunteer[] will already stand before work[].
    // Moving roles there would put them ahead of the other positions, so all of them stay in
    // work[].
    bool section_first = r_.volunteer && !r_.volunteer->items.IsNil() && before("volunteer", "experience");
    if (section_first) first_volunteer = positions.size();
    // For the types job, volunteer, job, volunteer, volunteer, first_volunteer is 3 and this is 2.
    // The volunteer role at index 1 stays in work[], because moving it would change the order.
    trailing_volunteers_ = positions.size() - first_volunteer;
    // "work" is left out only when every position moves to volunteer[]. An empty list that is not
    // nil has none to move and is written as [].
    if (first_volunteer > 0 || trailing_volunteers_ == 0) {
      w_.Key("work");
      w_.BeginArray();
      for (size_t i = 0; i < first_volunteer; ++i) position(positions[i], false, index("experience.positions", i));
      w_.EndArray();
    }
    if (trailing_volunteers_ > 0) volunteerList();
  } else if (key == "volunteer") {
    volunteerList();
  } else if (key == "awards") {
    awardList();
  } else if (key == "education") {
    const auto& list = r_.education.institutions;
    if (list.IsNil()) return;
    w_.Key("education");
    w_.BeginArray();
    bool any_award = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const Education& ed = list[i];
      std::string where = index("education.institutions", i);
      w_.BeginObject();
      str("institution", ed.institution);
      str("url", ed.url);
      std::string area;
      // "Physics" and "Mathematics" become "Physics, Mathematics".
      for (const auto& s : ed.specializations) area += (area.empty() ? "" : ", ") + s;
      str("area", area);
      str("studyType", ed.degree.name);
      dates(ed.dates, where);
      // "3.8" with a maximum of "4.0" gives "3.8/4.0"; without a maximum the score stands alone.
      if (ed.gpa) str("score", ed.gpa->max_gpa.empty() ? ed.gpa->gpa : ed.gpa->gpa + "/" + ed.gpa->max_gpa);
      strings("courses", ed.courses);
      strings("descriptions", ed.degree.descriptions);
      // The area holds the list as one text; the list itself is kept when
      // the text alone would not give it back.
      if (ed.specializations.size() > 1 || area.find(", ") != std::string::npos) {
        // A single specialization such as "Physics, applied" needs this too, since its own comma
        // looks like the separator.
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
    // Awards of an institution bring the whole awards[] forward to this point, including the
    // entries of the awards section, even if that section comes later in the order. Without such
    // awards the list waits for its own turn.
    if (any_award) awardList();
  } else if (key == "certifications") {
    if (!r_.certifications || r_.certifications->items.IsNil()) return;
    w_.Key("certificates");
    w_.BeginArray();
    for (size_t i = 0; i < r_.certifications->items.size(); ++i) {
      const Certification& c = r_.certifications->items[i];
      w_.BeginObject();
      str("name", c.name);
      if (c.date) date("date", *c.date, index("certifications.items", i));
      str("url", c.url);
      str("issuer", c.issuer);
      str("notes", c.notes);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "skills") {
    if (r_.skills.categories.IsNil()) return;
    w_.Key("skills");
    w_.BeginArray();
    for (const SkillCategory& s : r_.skills.categories) {
      w_.BeginObject();
      str("name", s.category);
      str("level", s.level);
      // Written by hand rather than through strings(), which would drop an empty list and so lose
      // the difference from a nil one.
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
    if (!r_.languages || r_.languages->languages.IsNil()) return;
    w_.Key("languages");
    w_.BeginArray();
    for (const Language& l : r_.languages->languages) {
      w_.BeginObject();
      str("language", l.name);
      str("fluency", l.proficiency);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "projects") {
    if (!r_.projects || r_.projects->projects.IsNil()) return;
    w_.Key("projects");
    w_.BeginArray();
    for (size_t i = 0; i < r_.projects->projects.size(); ++i) {
      const Project& p = r_.projects->projects[i];
      w_.BeginObject();
      str("name", p.name);
      str("description", p.description);
      strings("highlights", p.highlights);
      strings("keywords", p.technologies);
      if (p.dates) dates(*p.dates, index("projects.projects", i));
      str("url", p.link.uri);
      strings("roles", p.roles);
      str("entity", p.entity);
      str("type", p.type);
      str("urlLabel", p.link.label);
      // The project's own keywords; the standard's are its technologies.
      strings("tags", p.keywords);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "publications") {
    if (!r_.publications || r_.publications->items.IsNil()) return;
    w_.Key("publications");
    w_.BeginArray();
    for (size_t i = 0; i < r_.publications->items.size(); ++i) {
      const Publication& p = r_.publications->items[i];
      w_.BeginObject();
      str("name", p.title);
      str("publisher", p.publisher);
      if (p.date) date("releaseDate", *p.date, index("publications.items", i));
      str("url", p.url);
      str("summary", p.summary);
      strings("authors", p.authors);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "interests") {
    if (!r_.interests || r_.interests->items.IsNil()) return;
    w_.Key("interests");
    w_.BeginArray();
    for (const Interest& in : r_.interests->items) {
      w_.BeginObject();
      str("name", in.name);
      strings("keywords", in.keywords);
      w_.EndObject();
    }
    w_.EndArray();
  } else if (key == "references") {
    if (!r_.references || r_.references->items.IsNil()) return;
    w_.Key("references");
    w_.BeginArray();
    for (const Reference& re : r_.references->items) {
      w_.BeginObject();
      str("name", re.name);
      str("reference", re.reference);
      str("contact", re.contact);
      w_.EndObject();
    }
    w_.EndArray();
  }
}

// What the standard has no words for: section titles, the layout and the
// custom sections.
void Exporter::meta() {
  // The titles are gathered first because an object once opened in the writer cannot be taken
  // back, and "meta" should not appear without content.
  std::vector<std::pair<std::string_view, std::string>> titles;
  auto title = [&](std::string_view key, const std::string& t) {
    if (!t.empty()) titles.emplace_back(key, t);
  };
  title("skills", r_.skills.title);
  title("experience", r_.experience.title);
  title("education", r_.education.title);
  if (r_.projects) title("projects", r_.projects->title);
  if (r_.certifications) title("certifications", r_.certifications->title);
  if (r_.languages) title("languages", r_.languages->title);
  if (r_.volunteer) title("volunteer", r_.volunteer->title);
  if (r_.publications) title("publications", r_.publications->title);
  if (r_.awards) title("awards", r_.awards->title);
  if (r_.interests) title("interests", r_.interests->title);
  if (r_.references) title("references", r_.references->title);
  // Writing nothing here does not rule out a "meta": run() may still bring one in from the extras
  // or create one for the order.
  if (titles.empty() && !r_.layout && r_.custom_sections.IsNil()) return;
  w_.Key("meta");
  w_.BeginObject();
  w_.Key("quillet");
  w_.BeginObject();
  if (!titles.empty()) {
    w_.Key("titles");
    w_.BeginObject();
    for (const auto& [k, t] : titles) str(k, t);
    w_.EndObject();
  }
  if (r_.layout) {
    w_.Key("layout");
    base::EncodeJSONValue(w_, *r_.layout);
  }
  if (!r_.custom_sections.IsNil()) {
    w_.Key("customSections");
    base::EncodeJSONValue(w_, r_.custom_sections);
  }
  w_.EndObject();
  w_.EndObject();
}

// Merges the extras into what was written: members the document lacks are
// added, objects and lists are merged member by member and entry by entry,
// and where both hold a plain value the record's (written) one wins.
void Exporter::merge(Node& target, const Node& patch, const std::string& where) {
  // A null in the document counts as no value and takes the patch whole, nested members included.
  if (target.is_null()) {
    target = patch;
    return;
  }
  if (target.kind == Kind::kObject && patch.kind == Kind::kObject) {
    for (const auto& [k, m] : patch.members) {
      std::string at = where.empty() ? k : where + "." + k;
      if (Node* t = target.find(k)) {
        merge(*t, m, at);
      } else {
        target.members.emplace_back(k, m);
      }
    }
  } else if (target.kind == Kind::kArray && patch.kind == Kind::kArray) {
    for (size_t i = 0; i < patch.items.size(); ++i) {
      // A null entry has nothing to add at its position. Skipping it before the length test also
      // keeps it from being reported as dropped.
      if (patch.items[i].is_null()) continue;
      // Entries are matched by position alone. With 3 entries written and extras for index 4, that
      // patch is not appended, since it would read back as a new entry of the record; its path is
      // kept for a note instead.
      if (i < target.items.size()) {
        merge(target.items[i], patch.items[i], index(where, i));
      } else {
        dropped_.push_back(index(where, i));
      }
    }
  }
}

// The steps depend on their order: the record is written and parsed into a tree, the extras are
// merged, the original forms are restored on the merged tree, and the result is read back before
// anything is added under meta.quillet.
base::Result<std::string> Exporter::run(const std::vector<std::string>& order) {
  w_.BeginObject();
  // The document's own "$schema", or none when it had none.
  const Node* schema = extras_ ? extras_->find("$schema") : nullptr;
  // With no "$schema" in the extras the default is written. A null there means the document had
  // none: nothing is written here, and the null is removed before the merge. Another value comes
  // in through the merge.
  if (!schema) {
    w_.Key("$schema");
    w_.String(kJSONResumeSchemaURL);
  }
  basics();

  std::vector<std::string> sections;
  for (const auto& k : order) {
    // The summary is part of basics, which is already written, and custom sections go under
    // "meta", so both are passed over here.
    if (k != "summary" && IsSectionKey(k)) addOnce(sections, k);
  }
  for (std::string_view k : {"certifications", "skills", "experience", "projects", "education", "languages",
                             "volunteer", "publications", "awards", "interests", "references"}) {
    // Sections that the given order does not name follow in this fixed order, so content is not
    // lost when the order is short or empty.
    addOnce(sections, k);
  }
  for (const auto& k : sections) section(k, sections);
  meta();
  w_.EndObject();
  // The writer's error is checked once here for all the calls above.
  if (w_.error()) return base::Fail(*w_.error());

  auto written = base::ParseJSON(w_.str());
  if (!written) return base::Fail(written.error());
  Node doc = Node::From(*written);
  if (extras_) {
    // A copy, because the hint is removed from it below while extras_ must keep it for the forms
    // and for storing the extras whole.
    Node patch = *extras_;
    // The order hint is the writer's to follow, not the document's.
    if (Node* m = patch.find("meta")) {
      if (Node* q = m->find("quillet")) {
        // Parents left empty by this go too; otherwise the merge would add an empty "meta" that
        // the document never had.
        q->erase(kOrderHint);
        if (q->kind == Kind::kObject && q->members.empty()) m->erase("quillet");
      }
      if (m->kind == Kind::kObject && m->members.empty()) patch.erase("meta");
    }
    if (const Node* s = patch.find("$schema"); s && s->is_null()) patch.erase("$schema");
    // A null "basics" in the extras means the document had none. The written one is removed only
    // while it is empty; a record that has gained a name since then keeps it.
    if (const Node* b = patch.find("basics"); b && b->is_null()) {
      patch.erase("basics");
      if (const Node* written_basics = doc.find("basics"); written_basics && written_basics->members.empty()) {
        doc.erase("basics");
      }
    }
    merge(doc, patch, "");
  }

  // Values the document wrote in another form than the writer's, while
  // they are still the same.
  if (const Node* forms = hint(kForms); forms && forms->kind == Kind::kArray) {
    // Each form holds a path, the value `as` the writer gives and the value it `was` in the
    // document. If `as` is "2020-01" and `was` is "2020-1", the latter is put back.
    for (const Node& f : forms->items) {
      const Node* steps = f.find("path");
      const Node* was = f.find("was");
      const Node* as = f.find("as");
      if (!steps || steps->kind != Kind::kArray || !was || !as) continue;
      // Number steps go into arrays and the others into members. A step that no longer fits ends
      // the walk with null, and the form is skipped.
      Node* at = &doc;
      for (const Node& s : steps->items) {
        if (!at) break;
        if (s.kind == Kind::kNumber) {
          size_t i = std::stoul(s.text);
          at = at->kind == Kind::kArray && i < at->items.size() ? &at->items[i] : nullptr;
        } else {
          at = at->find(s.text);
        }
      }
      // A value that differs from `as` was changed in the record after reading, and the new value
      // has to stay.
      if (at && *at == *as) *at = *was;
    }
  }

  // Read it back: what the document alone does not give again is stored.
  auto back = FromJSONResume(doc.compact());
  if (!back) return base::Fail(back.error());
  // The order to preserve, without repeats and without keys that are neither a section nor a
  // custom section of this record.
  std::vector<std::string> want;
  for (const auto& k : order) {
    if (IsSectionKey(k) || FindCustomSection(r_, k)) addOnce(want, k);
  }
  // Keeps the keys of `a` that `b` has too, in the order of `a`. Comparing both directions checks
  // relative order alone: skills, experience, awards against experience, skills differs, while a
  // section merely absent on one side does not count.
  auto common = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const auto& k : a) {
      if (std::find(b.begin(), b.end(), k) != b.end()) out.push_back(k);
    }
    return out;
  };
  // Custom sections are written together under meta.quillet, where their place among the others
  // does not show, so a single one in the order is enough to store it.
  bool custom = std::any_of(want.begin(), want.end(), [&](const auto& k) { return !IsSectionKey(k); });
  bool store_order = custom || common(want, back->section_order) != common(back->section_order, want);
  // Compared with what reading gave before anything was stored, so this holds exactly when the
  // plain document fails to reproduce the extras.
  bool store_extras = back->resume.extras != r_.extras;
  if (store_order || store_extras) {
    Node& m = doc.member("meta");
    if (m.is_null()) m = Node::Object();
    // A "meta" or "quillet" that is something other than an object came from the extras and is
    // left as it is.
    if (m.kind == Kind::kObject) {
      Node& q = m.member("quillet");
      if (q.is_null()) q = Node::Object();
      if (q.kind == Kind::kObject) {
        if (store_order) {
          Node list = Node::Array();
          for (const auto& k : want) {
            Node s;
            s.kind = Kind::kString;
            s.text = k;
            list.items.push_back(std::move(s));
          }
          q.member("sectionOrder") = std::move(list);
        }
        // The extras are stored whole, order hint included. If the record has none but the
        // document reads back with some, a default Node takes their place.
        if (store_extras) q.member("extras") = extras_ ? *extras_ : Node();
      }
    }
  }
  for (const auto& d : dropped_) {
    notes_.push_back("extras of " + d +
                     ": no entry to go with any more (the list is shorter than when it was read); kept under "
                     "meta.quillet.extras");
  }
  // The compact form above was just for reading back; this writes the final text, ended by a
  // newline.
  JSONWriter out("  ");
  doc.write(out);
  if (out.error()) return base::Fail(*out.error());
  return out.Take() + "\n";
}

}  // namespace

// The order may be partial or hold unknown keys; run() sorts that out. Notes about dates and
// extras come back along with the text, and on failure just the error is returned.
base::Result<JSONResumeExport> ToJSONResume(const Resume& resume, const std::vector<std::string>& section_order) {
  JSONResumeExport out;
  auto json = Exporter(resume, out.notes).run(section_order);
  if (!json) return base::Fail(json.error());
  out.json = std::move(*json);
  return out;
}

}  // namespace quillet::resume
