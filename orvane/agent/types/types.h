// The shared vocabulary of the agent library in one include: messages and
// content, tool definitions, deltas, provider interfaces and errors,
// identifiers, tree records, tools and the registry, compactors.
#ifndef ORVANE_AGENT_TYPES_TYPES_H_
#define ORVANE_AGENT_TYPES_TYPES_H_

#include "orvane/agent/types/compact.h"
#include "orvane/agent/types/delta.h"
#include "orvane/agent/types/id.h"
#include "orvane/agent/types/json.h"
#include "orvane/agent/types/message.h"
#include "orvane/agent/types/provider.h"
#include "orvane/agent/types/tool.h"
#include "orvane/agent/types/tool_def.h"
#include "orvane/agent/types/tree_records.h"

#endif  // ORVANE_AGENT_TYPES_TYPES_H_
