#include "src/ai/schema.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/resume/schema.h"

namespace quillet::ai {
namespace {

using nlohmann::ordered_json;
using orvane::agent::types::ParameterSchema;
using orvane::agent::types::PropertyDef;

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped: ["a", 1, "b", null] gives a, b.
std::vector<std::string> stringList(const ordered_json& node, const char* key) {
  std::vector<std::string> out;
  auto it = node.find(key);
  if (it == node.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The map sorts by name, so field order is lost at this step; the required lists are vectors and
// keep it.
std::map<std::string, PropertyDef> convertProperties(const ordered_json& props) {
  std::map<std::string, PropertyDef> out;
  if (!props.is_object()) return out;
  for (const auto& [name, sub] : props.items()) out[name] = convertPropertyDef(sub);
  return out;
}

}  // namespace

ordered_json resumeJSONSchema() {
  // Written with the record schema's own writer and read back, so that the
  // document has one writer; its keywords and their order are WriteSchema's.
  base::JSONWriter w;
  resume::SchemaNode shape = resume::ShapeOf(resume::ResumeSchemaNode());
  // What another format's document held beyond the record is kept for that
  // format, not written by a model.
  std::erase_if(*shape.properties, [](const auto& p) { return p.first == "extras"; });
  // The language of the printed words is the person's choice at generation
  // (layout.locale, --locale), not something a model writes.
  for (auto& [key, node] : *shape.properties) {
    if (key == "layout" && node.properties) {
      std::erase_if(*node.properties, [](const auto& p) { return p.first == "locale" || p.first == "labels"; });
    }
  }
  resume::WriteSchema(w, shape, {{"$schema", std::string(resume::kJSONSchemaDraft)}});
  std::string text = w.Take();
  return ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

ParameterSchema convertSchema(const ordered_json& node) {
  ParameterSchema out;
  // A type given as a list of names is not a string and leaves Type unset.
  if (auto it = node.find("type"); it != node.end() && it->is_string()) out.Type = it->get<std::string>();
  // Read whether or not the node has properties, unlike in convertPropertyDef.
  out.Required = stringList(node, "required");
  if (auto it = node.find("properties"); it != node.end()) out.Properties = convertProperties(*it);
  return out;
}

PropertyDef convertPropertyDef(const ordered_json& node) {
  PropertyDef out;
  if (!node.is_object()) return out;
  if (auto it = node.find("type"); it != node.end() && it->is_string()) out.Type = it->get<std::string>();
  if (auto it = node.find("description"); it != node.end() && it->is_string()) {
    out.Description = it->get<std::string>();
  }
  out.Enum = stringList(node, "enum");
  if (auto it = node.find("items"); it != node.end() && it->is_object()) {
    out.Items = std::make_shared<const PropertyDef>(convertPropertyDef(*it));
  }
  // An empty property object is enough for the required list to be read.
  if (auto it = node.find("properties"); it != node.end() && it->is_object()) {
    out.Properties = convertProperties(*it);
    out.Required = stringList(node, "required");
  }
  return out;
}

ParameterSchema ResumeSchema() { return convertSchema(resumeJSONSchema()); }

}  // namespace quillet::ai
