/*
 * Builds the resume schema by reflecting the record types, then adds to some layout properties the
 * limits and descriptions that the C++ types cannot express. ResumeSchemaNode returns a new tree
 * by value, which ShapeOf can reduce to a separate, bare tree and WriteSchema can turn into JSON.
 * The last two recurse over the same links between nodes: properties, items and additional.
 */
#include "src/resume/schema.h"

namespace quillet::resume {

namespace {

// A year, a year and month (01-12), a full date, or an RFC 3339 timestamp.
constexpr std::string_view kDatePattern =
    "^[0-9]{4}(-(0[1-9]|1[0-2])(-[0-9]{2}([Tt][0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2}))?)?)?$";

// The syntax of a BCP 47 language tag as layout.locale takes it: a language
// of two or three letters (or four to eight), then subtags of one to eight
// letters and digits, joined by hyphens.
constexpr std::string_view kLocalePattern = "^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$";

// Linear search that returns a pointer into the node's own vector, so the caller can edit the
// child in place. The pointer holds only until that vector grows or is destroyed. A node without
// properties and an unknown key both give nullptr.
SchemaNode* property(SchemaNode& node, std::string_view key) {
  if (!node.properties) return nullptr;
  for (auto& [k, child] : *node.properties) {
    if (k == key) return &child;
  }
  return nullptr;
}

}  // namespace

SchemaNode DateSchema() {
  SchemaNode node;
  node.type = "string";
  // JSON Schema patterns are not anchored implicitly, hence the ^ and $ in the pattern. Its groups
  // nest, so a time can only follow a full date, and 2021-13 fails because the month alternatives
  // end at 12.
  node.pattern = std::string(kDatePattern);
  node.description = "A date as YYYY, YYYY-MM, YYYY-MM-DD or an RFC 3339 timestamp";
  return node;
}

SchemaNode ResumeSchemaNode() {
  SchemaNode root = ReflectSchema<Resume>();
  // Keys are matched as text, and one that is not found is skipped without an error, leaving that
  // property as reflected.
  if (SchemaNode* layout = property(root, "layout")) {
    if (SchemaNode* paper = property(*layout, "paper")) {
      paper->description = "Paper size of the printed resume; letter when left out";
      paper->enum_values = {std::string(kPaperLetter), std::string(kPaperA4)};
    }
    if (SchemaNode* locale = property(*layout, "locale")) {
      locale->description =
          "Language of the words the templates print (dates, section titles, page footers), as a BCP 47 tag "
          "such as fr, de-CH, pt-BR or zh-Hans; English when left out";
      locale->pattern = std::string(kLocalePattern);
    }
    if (SchemaNode* labels = property(*layout, "labels")) {
      labels->description =
          "Words the templates print, by key (present, experience, page_of, ...), in place of the locale's own";
    }
    if (SchemaNode* max_pages = property(*layout, "max_pages")) {
      max_pages->description = "The most pages a printed resume may take (0 or left out: no limit)";
    }
    if (SchemaNode* tighten = property(*layout, "tighten")) {
      tighten->description = "auto (default) pulls a short last page back by tightening the layout; off does not";
      tighten->enum_values = {std::string(kTightenAuto), std::string(kTightenOff)};
    }
  }
  return root;
}

// Copies by naming each keyword to keep, so a field newly added to SchemaNode stays out of the
// shape until it is copied here.
SchemaNode ShapeOf(const SchemaNode& node) {
  SchemaNode out;
  out.type = node.type;
  out.required = node.required;
  out.closed = node.closed;
  if (node.properties) {
    out.properties.emplace();
    out.properties->reserve(node.properties->size());
    for (const auto& [key, child] : *node.properties) out.properties->emplace_back(key, ShapeOf(child));
  }
  // The children are shared and const, so stripping them takes new nodes; sharing the pointer
  // would carry their descriptions along.
  if (node.items) out.items = std::make_shared<const SchemaNode>(ShapeOf(*node.items));
  if (node.additional) out.additional = std::make_shared<const SchemaNode>(ShapeOf(*node.additional));
  return out;
}

void WriteSchema(base::JSONWriter& w, const SchemaNode& node,
                 const std::vector<std::pair<std::string, std::string>>& head) {
  w.BeginObject();
  for (const auto& [key, value] : head) {
    w.Key(key);
    w.String(value);
  }
  if (!node.type.empty()) {
    w.Key("type");
    w.String(node.type);
  }
  if (!node.description.empty()) {
    w.Key("description");
    w.String(node.description);
  }
  if (!node.pattern.empty()) {
    w.Key("pattern");
    w.String(node.pattern);
  }
  if (!node.enum_values.empty()) {
    w.Key("enum");
    w.BeginArray();
    for (const auto& v : node.enum_values) w.String(v);
    w.EndArray();
  }
  // Tests whether the list is set, not whether it has entries: an object with an empty list still
  // gets "properties":{}.
  if (node.properties) {
    w.Key("properties");
    w.BeginObject();
    for (const auto& [key, child] : *node.properties) {
      w.Key(key);
      // No head is passed down, so members such as $schema appear on the outermost object only.
      WriteSchema(w, child);
    }
    w.EndObject();
  }
  // Both cases write the same key, so at most one may run; closed wins over additional.
  if (node.closed) {
    w.Key("additionalProperties");
    w.Bool(false);
  } else if (node.additional) {
    w.Key("additionalProperties");
    WriteSchema(w, *node.additional);
  }
  if (!node.required.empty()) {
    w.Key("required");
    w.BeginArray();
    for (const auto& key : node.required) w.String(key);
    w.EndArray();
  }
  if (node.items) {
    w.Key("items");
    WriteSchema(w, *node.items);
  }
  w.EndObject();
}

}  // namespace quillet::resume
