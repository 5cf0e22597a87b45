// Identifiers.
#ifndef ORVANE_AGENT_TYPES_ID_H_
#define ORVANE_AGENT_TYPES_ID_H_

#include <string>

namespace orvane::agent::types {

using NodeID = std::string;
using BranchID = std::string;  // free text: "main" and generated names
using CheckpointID = std::string;
using TxID = std::string;

// A fresh random (version 4) UUID in canonical form: 36 characters, lower-case
// hexadecimal in groups of 8-4-4-4-12. Draws on the system's random source;
// a failure of that source ends the process.
std::string NewID();

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_ID_H_
