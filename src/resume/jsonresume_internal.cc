/*
 * Converts between the resume record's forms and those of JSON Resume (locations, dates, profile
 * addresses) and implements the JSON tree that holds extras. The conversions come in pairs that
 * must stay in step: what one function spells, its partner should read, and callers compare the
 * two to see whether a value survives the trip. Functions with no usable result return an empty
 * string or nullopt rather than fail. The tree is filled from a parsed value, changed in place
 * through references, sorted, and then written as text.
 */
#include "src/resume/jsonresume_internal.h"

#include <algorithm>

#include "src/base/unicode.h"

namespace quillet::resume::jsonresume_internal {

std::string_view withoutBOM(std::string_view data) {
  if (data.starts_with(kBOM)) data.remove_prefix(kBOM.size());
  return data;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// The whole trimmed text must match, ignoring ASCII case: " Volunteer " counts, "volunteer work"
// does not.
bool isVolunteerType(std::string_view employment_type) {
  std::string t = lowerASCII(base::TrimSpaceView(employment_type));
  return t == "volunteer" || t == "volunteering";
}

bool looksLikeCountryCode(std::string_view s) {
  return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

Location locationFromString(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Running one step past the end flushes the last piece, so even empty text gives one piece and
  // pieces[0] exists.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      pieces.push_back(base::TrimSpace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  Location loc;
  loc.city = pieces[0];
  if (pieces.size() >= 2) loc.state = pieces[1];
  // "Berlin, BE, Germany, EU" gives the country "Germany, EU". An empty piece before the first
  // country text adds no separator.
  for (size_t k = 2; k < pieces.size(); ++k) {
    if (!loc.country.empty()) loc.country += ", ";
    loc.country += pieces[k];
  }
  return loc;
}

// Empty parts are skipped, so the string can be ambiguous: city "Paris" with country "France"
// gives "Paris, France", which locationFromString reads as city and state. The province appears
// only when the state is empty; remote, address and postal code are left out.
std::string locationToString(const Location& loc) {
  std::string out;
  for (const std::string* part : {&loc.city, loc.state.empty() ? &loc.province : &loc.state, &loc.country}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out;
}

// Covers the fields the location string leaves out too, so a field added to Location has to be
// added here.
bool sameLocation(const Location& a, const Location& b) {
  return a.city == b.city && a.state == b.state && a.province == b.province && a.country == b.country &&
         a.remote == b.remote && a.address == b.address && a.postal_code == b.postal_code;
}

std::optional<std::string> isoDate(const PartialDate& d, std::string& why) {
  base::CivilTime c = d.time.Civil();
  // The range also guarantees a four-digit year, which the ten-character cut below relies on.
  if (c.year < 1000 || c.year > 2999) {
    why = "the year " + std::to_string(c.year) + " cannot be written as a JSON Resume date";
    return std::nullopt;
  }
  std::string text = d.CanonicalText();
  if (d.precision == PrecisionYear || d.precision == PrecisionMonth) return text;
  // The date is still returned here, so a set `why` alone does not mean failure. A nonzero UTC
  // offset counts as lost detail even at midnight.
  if (c.hour != 0 || c.minute != 0 || c.second != 0 || c.nanosecond != 0 || d.time.Offset() != 0) {
    why = "the time of day of " + text + " is dropped (JSON Resume dates hold the day at most)";
  }
  return text.substr(0, 10);
}

namespace {

struct Network {
  std::string_view name;  // lower case
  std::string_view prefix;
};

// Names must be lower case, because knownNetwork lowers only its input before comparing.
constexpr Network kNetworks[] = {
    {"github", "https://github.com/"},       {"gitlab", "https://gitlab.com/"},
    {"bitbucket", "https://bitbucket.org/"}, {"codeberg", "https://codeberg.org/"},
    {"linkedin", "https://www.linkedin.com/in/"}, {"twitter", "https://twitter.com/"},
    {"x", "https://x.com/"},
};

const Network* knownNetwork(std::string_view name) {
  std::string lower = lowerASCII(base::TrimSpaceView(name));
  for (const Network& n : kNetworks) {
    if (lower == n.name) return &n;
  }
  return nullptr;
}

}  // namespace

std::string usernameFromURL(std::string_view network, std::string_view url) {
  if (!knownNetwork(network)) return "";
  while (url.ends_with('/')) url.remove_suffix(1);
  size_t slash = url.rfind('/');
  if (slash == std::string_view::npos || slash + 1 >= url.size()) return "";
  std::string_view user = url.substr(slash + 1);
  if (user.starts_with('@')) user.remove_prefix(1);
  // A last segment such as "ada?tab=repositories" is more than a user name, so nothing is derived
  // from it.
  if (user.find_first_of("?#:") != std::string_view::npos) return "";
  return std::string(user);
}

std::string profileURL(std::string_view network, std::string_view username) {
  const Network* n = knownNetwork(network);
  std::string_view user = base::TrimSpaceView(username);
  if (user.starts_with('@')) user.remove_prefix(1);
  if (!n || user.empty()) return "";
  return std::string(n->prefix) + std::string(user);
}

bool profileIsLink(std::string_view network, std::string_view username, std::string_view url) {
  (void)network;
  if (url.empty()) return username.empty();
  return username.empty() || url.find(username) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Node.

Node Node::From(const base::JSONValue& v) {
  Node n;
  n.kind = v.kind();
  switch (v.kind()) {
    case Kind::kNull: break;
    case Kind::kBool: n.boolean = v.bool_value(); break;
    // Numbers keep their literal text, so writing them back does not reformat or round them.
    case Kind::kNumber:
    case Kind::kString: n.text = v.text(); break;
    case Kind::kArray:
      n.items.reserve(v.array().size());
      for (const auto& e : v.array()) n.items.push_back(From(e));
      break;
    case Kind::kObject:
      // A later duplicate key wins, as the reader reads it.
      for (const auto& [k, m] : v.object()) {
        // Overwriting in place keeps keys unique, which operator== depends on, and leaves the
        // member at its first position.
        if (Node* old = n.find(k)) {
          *old = From(m);
        } else {
          n.members.emplace_back(k, From(m));
        }
      }
      break;
  }
  return n;
}

Node* Node::find(std::string_view key) {
  if (kind != Kind::kObject) return nullptr;
  for (auto& [k, m] : members) {
    if (k == key) return &m;
  }
  return nullptr;
}

const Node* Node::find(std::string_view key) const { return const_cast<Node*>(this)->find(key); }

// The node must already be an object: find ignores members of other kinds, so repeated calls would
// append duplicates. The reference points into a vector and may dangle once another member is
// added to this node.
Node& Node::member(std::string_view key) {
  if (Node* m = find(key)) return *m;
  members.emplace_back(std::string(key), Node());
  return members.back().second;
}

void Node::erase(std::string_view key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
}

void Node::sortMembers() {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [k, m] : members) m.sortMembers();
  // Array entries keep their order, since their place carries meaning; only the objects inside
  // them are sorted.
  for (Node& e : items) e.sortMembers();
}

void Node::write(base::JSONWriter& w) const {
  switch (kind) {
    case Kind::kNull: w.Null(); return;
    case Kind::kBool: w.Bool(boolean); return;
    case Kind::kNumber: w.Raw(text); return;
    case Kind::kString: w.String(text); return;
    case Kind::kArray:
      w.BeginArray();
      for (const Node& e : items) e.write(w);
      w.EndArray();
      return;
    case Kind::kObject:
      w.BeginObject();
      for (const auto& [k, m] : members) {
        w.Key(k);
        m.write(w);
      }
      w.EndObject();
      return;
  }
}

std::string Node::compact() const {
  base::JSONWriter w;
  write(w);
  return w.Take();
}

bool Node::operator==(const Node& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::kNull: return true;
    case Kind::kBool: return boolean == o.boolean;
    // Numbers compare by literal, so 1 and 1.0 differ.
    case Kind::kNumber:
    case Kind::kString: return text == o.text;
    case Kind::kArray: return items == o.items;
    case Kind::kObject:
      // With unique keys, equal counts plus a match for each member here prove both sides hold the
      // same set.
      if (members.size() != o.members.size()) return false;
      for (const auto& [k, m] : members) {
        const Node* other = o.find(k);
        if (!other || !(*other == m)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace quillet::resume::jsonresume_internal
