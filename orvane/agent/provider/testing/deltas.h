// Reading provider streams in tests: drain a delta stream and describe each
// delta in one short line, so a whole stream compares as a list of strings.
#ifndef ORVANE_AGENT_PROVIDER_TESTING_DELTAS_H_
#define ORVANE_AGENT_PROVIDER_TESTING_DELTAS_H_

#include <string>
#include <vector>

#include "orvane/agent/types/delta.h"

namespace orvane::agent::provider::testing {

// Every delta until the stream closes.
std::vector<types::Delta> Drain(const types::DeltaStream& stream);

// "TextStart", "Text(Hel)", "TextEnd", "CallStart(id,name)", "CallArg({"a":)",
// "CallEnd({"a":1})", "CallEnd(-)" for absent arguments, "Usage(25,0,26)",
// "Error(<text>)"; other kinds by name.
std::string Describe(const types::Delta& d);
std::vector<std::string> Describe(const std::vector<types::Delta>& ds);

// The errors of the ErrorDeltas among `ds`.
std::vector<base::Error> Errors(const std::vector<types::Delta>& ds);

}  // namespace orvane::agent::provider::testing

#endif  // ORVANE_AGENT_PROVIDER_TESTING_DELTAS_H_
