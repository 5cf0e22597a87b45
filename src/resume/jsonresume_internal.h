// Helpers shared by the JSON Resume reader (jsonresume_read.cc) and writer
// (jsonresume_write.cc). Not part of the resume package's interface.
#ifndef QUILLET_SRC_RESUME_JSONRESUME_INTERNAL_H_
#define QUILLET_SRC_RESUME_JSONRESUME_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/json.h"
#include "src/resume/resume.h"

namespace quillet::resume::jsonresume_internal {

inline constexpr std::string_view kBOM = "\xEF\xBB\xBF";
inline constexpr std::string_view kVolunteer = "Volunteer";

// Extra keys inside standard entries that say which record list an entry
// belongs to where the standard's own list holds entries of two of them: a
// profile that would otherwise read as a link, and an award of the resume's
// own section whose awarder is also an education's institution. (A position
// written to volunteer[] is marked by its employmentType.)
inline constexpr std::string_view kSectionMarker = "quilletSection";

// Where the reader leaves, inside the extras, the order in which a standard
// list interleaved entries of several record lists (basics.profiles: links
// and profiles; awards: education awards and the awards section; volunteer:
// positions and the volunteer section), when it is not the writer's own
// order. Under meta.quillet, which the writer fills itself; the writer never
// copies this member into a document.
//
// Beside the orders, "bareProfiles" lists the places in basics.profiles of
// links that had no user name where the writer would derive one.
inline constexpr std::string_view kOrderHint = "hints";
inline constexpr std::string_view kBareProfiles = "bareProfiles";
// And "noURL" says that the document had no basics.url though the first link
// (from a profile without a network) would be written as one.
inline constexpr std::string_view kNoURL = "noURL";
// And "builtURLs" lists the places of links whose address the reader built
// from a user name (the document had none).
inline constexpr std::string_view kBuiltURLs = "builtURLs";
// And "forms" lists values the record holds in another form than the
// document wrote them ("Mar 2018" for 2018-03, a number where the standard
// has text): {"path": [keys and places], "was": as written, "as": what the
// writer writes}. The writer puts back the form written while the value is
// still the same.
inline constexpr std::string_view kForms = "forms";

std::string_view withoutBOM(std::string_view data);
std::string lowerASCII(std::string_view s);
bool isVolunteerType(std::string_view employment_type);
// An ISO 3166-1 alpha-2 code as the standard's countryCode expects ("DE").
bool looksLikeCountryCode(std::string_view s);

// A position's location is one string in the standard ("Menlo Park, CA");
// the record splits it into city, state and country at commas, the way the
// Markdown reader reads a location line. Pieces beyond the third stay with
// the country rather than being dropped.
Location locationFromString(std::string_view text);
std::string locationToString(const Location& loc);
bool sameLocation(const Location& a, const Location& b);

// "2021", "2021-03" or "2021-03-15" by precision; nullopt (with a reason)
// when the standard's date pattern cannot hold the date. `why` is also set
// when the date is written with less than it holds.
std::optional<std::string> isoDate(const PartialDate& d, std::string& why);

// The user name at the end of a profile URL ("https://github.com/ada/" gives
// "ada"), for the well-known networks whose URLs are built that way; empty
// otherwise.
std::string usernameFromURL(std::string_view network, std::string_view url);

// The address of a profile on a well-known network, built from the user
// name ("GitHub", "ada" gives "https://github.com/ada"); empty for other
// networks or without a user name.
std::string profileURL(std::string_view network, std::string_view username);

// Whether a basics.profiles entry with these values reads as a link of the
// record: one with an address that holds the user name (if any), or one with
// nothing but a network's name. The writer writes every link in such a form.
bool profileIsLink(std::string_view network, std::string_view username, std::string_view url);

// A JSON value that can be built and changed (base::JSONValue is read-only),
// for the extras: the reader gathers them into one, the writer merges one
// into the document it wrote.
struct Node {
  using Kind = base::JSONValue::Kind;
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's text, or a number's literal
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  static Node From(const base::JSONValue& v);
  static Node Object() {
    Node n;
    n.kind = Kind::kObject;
    return n;
  }
  static Node Array() {
    Node n;
    n.kind = Kind::kArray;
    return n;
  }
  bool is_null() const { return kind == Kind::kNull; }
  // The member, or null when there is none (or this is not an object).
  Node* find(std::string_view key);
  const Node* find(std::string_view key) const;
  // The member, appended (as null) when missing. Only for objects.
  Node& member(std::string_view key);
  void erase(std::string_view key);
  // Objects' members sorted by key, all the way down, so that the same
  // content is always the same text.
  void sortMembers();
  void write(base::JSONWriter& w) const;
  // Compact JSON text.
  std::string compact() const;
  // Deep equality; objects compare by members regardless of their order.
  bool operator==(const Node& o) const;
};

}  // namespace quillet::resume::jsonresume_internal

#endif  // QUILLET_SRC_RESUME_JSONRESUME_INTERNAL_H_
