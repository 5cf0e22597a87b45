// The stream entry points every adapter offers, over one function that takes
// the response schema as a pointer (null for none). The vocabulary's
// ChatStreamWithSchema takes a schema by reference; callers holding an
// optional schema use the third form.
#ifndef ORVANE_AGENT_PROVIDER_SCHEMA_STREAM_H_
#define ORVANE_AGENT_PROVIDER_SCHEMA_STREAM_H_

#include <optional>
#include <vector>

#include "orvane/agent/types/provider.h"

namespace orvane::agent::provider {

class SchemaStreamProvider : public types::StructuredOutputProvider {
 public:
  base::Result<types::DeltaStream> ChatStream(const base::Context& ctx,
                                              const std::vector<types::Message>& messages,
                                              const std::vector<types::ToolDef>& tools) final {
    return stream(ctx, messages, tools, nullptr);
  }
  base::Result<types::DeltaStream> ChatStreamWithSchema(const base::Context& ctx,
                                                        const std::vector<types::Message>& messages,
                                                        const std::vector<types::ToolDef>& tools,
                                                        const types::ParameterSchema& schema) final {
    return stream(ctx, messages, tools, &schema);
  }
  // Without a schema this is ChatStream.
  base::Result<types::DeltaStream> ChatStreamWithSchema(const base::Context& ctx,
                                                        const std::vector<types::Message>& messages,
                                                        const std::vector<types::ToolDef>& tools,
                                                        const std::optional<types::ParameterSchema>& schema) {
    return stream(ctx, messages, tools, schema ? &*schema : nullptr);
  }

 protected:
  virtual base::Result<types::DeltaStream> stream(const base::Context& ctx,
                                                  const std::vector<types::Message>& messages,
                                                  const std::vector<types::ToolDef>& tools,
                                                  const types::ParameterSchema* schema) = 0;
};

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_SCHEMA_STREAM_H_
