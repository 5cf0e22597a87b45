/*
 * Turns a delta stream into plain values that tests can compare: Drain collects the deltas, and
 * the other functions map that list to strings or pick out its errors, keeping stream order.
 */
#include "orvane/agent/provider/testing/deltas.h"

#include <fmt/format.h>

namespace orvane::agent::provider::testing {

// Returns only when Receive yields nothing, so the stream has to be closed by its producer for
// this to finish.
std::vector<types::Delta> Drain(const types::DeltaStream& stream) {
  std::vector<types::Delta> out;
  while (auto d = stream.Receive()) out.push_back(std::move(*d));
  return out;
}

std::string Describe(const types::Delta& d) {
  using namespace types;
  if (std::holds_alternative<TextStartDelta>(d)) return "TextStart";
  if (const auto* t = std::get_if<TextContentDelta>(&d)) return "Text(" + t->Content + ")";
  if (std::holds_alternative<TextEndDelta>(d)) return "TextEnd";
  if (const auto* s = std::get_if<ToolCallStartDelta>(&d)) return fmt::format("CallStart({},{})", s->ID, s->Name);
  if (const auto* a = std::get_if<ToolCallArgumentDelta>(&d)) return "CallArg(" + a->Content + ")";
  if (const auto* e = std::get_if<ToolCallEndDelta>(&d)) {
    // Absent arguments stay distinct from an empty object, which prints as "CallEnd({})".
    return e->Arguments ? "CallEnd(" + JSON(*e->Arguments).dump() + ")" : "CallEnd(-)";
  }
  if (const auto* u = std::get_if<UsageDelta>(&d)) {
    return fmt::format("Usage({},{},{})", u->PromptTokens, u->CompletionTokens, u->TotalTokens);
  }
  if (const auto* e = std::get_if<ErrorDelta>(&d)) return "Error(" + e->Error.message() + ")";
  // Kinds not matched above show their name alone, so differences in their contents do not appear
  // in a comparison.
  return std::string(DeltaName(d));
}

std::vector<std::string> Describe(const std::vector<types::Delta>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(Describe(d));
  return out;
}

std::vector<base::Error> Errors(const std::vector<types::Delta>& ds) {
  std::vector<base::Error> out;
  for (const auto& d : ds) {
    // get_if gives null for other kinds, so a stream without errors yields an empty list.
    if (const auto* e = std::get_if<types::ErrorDelta>(&d)) out.push_back(e->Error);
  }
  return out;
}

}  // namespace orvane::agent::provider::testing
