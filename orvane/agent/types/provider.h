// Model providers and what they rely on: the provider interfaces, the stream
// contract, classified provider errors, and the file, token and compaction
// interfaces the agent consults.
//
// The provider stream contract. A ChatStream call (and ChatStreamWithSchema)
//  1. either fails at once (an error, no stream) or returns a DeltaStream of
//     capacity kProviderStreamCapacity that a task of the provider fills and
//     closes exactly once, after the last delta, also on failure and on
//     cancellation of the call's context;
//  2. sends a text block as TextStartDelta, TextContentDelta..., TextEndDelta;
//  3. sends a tool call as ToolCallStartDelta, ToolCallArgumentDelta...
//     (raw JSON text, display only), ToolCallEndDelta with the parsed
//     arguments (absent when none came or they did not parse);
//  4. may interleave one open text block with one open tool call; blocks
//     count in the order of their end deltas;
//  5. may send UsageDelta anywhere, with Latency zero (the last one counts);
//  6. reports a failure while streaming as one ErrorDelta, a ProviderError
//     when it can be classified, and then closes the stream;
//  7. never sends DoneDelta, ToolExecStartDelta, ToolExecDelta,
//     ToolExecEndDelta or MarkerDelta;
//  8. with a schema, delivers the schema-conforming answer as one ordinary
//     text block holding one JSON document.
#ifndef ORVANE_AGENT_TYPES_PROVIDER_H_
#define ORVANE_AGENT_TYPES_PROVIDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/types/delta.h"
#include "orvane/agent/types/message.h"
#include "orvane/agent/types/tool_def.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::types {

inline const base::Error ErrProviderFailed = base::Error::Sentinel("provider failed");
inline const base::Error ErrStreamCanceled = base::Error::Sentinel("stream canceled");
inline const base::Error ErrToolNotFound = base::Error::Sentinel("tool not found");

// A model back end. Implementations must tolerate concurrent calls.
class Provider {
 public:
  virtual ~Provider() = default;
  // Starts one call; see the stream contract above. `tools` may be empty.
  virtual base::Result<DeltaStream> ChatStream(const base::Context& ctx,
                                               const std::vector<Message>& messages,
                                               const std::vector<ToolDef>& tools) = 0;
};

// A provider that can force the final answer to satisfy a schema.
class StructuredOutputProvider : public Provider {
 public:
  virtual base::Result<DeltaStream> ChatStreamWithSchema(const base::Context& ctx,
                                                         const std::vector<Message>& messages,
                                                         const std::vector<ToolDef>& tools,
                                                         const ParameterSchema& schema) = 0;
};

// Mixed into a Provider that has a short name ("anthropic", ...).
class NamedProvider {
 public:
  virtual ~NamedProvider() = default;
  virtual std::string Name() const = 0;
};

// The media types a provider takes natively.
struct ContentSupport {
  std::map<MediaType, bool> NativeTypes;
  // The map's value for `type`; false when it is not listed.
  bool Supports(const MediaType& type) const;
};

// Mixed into a Provider that declares its native media types.
class ContentNegotiator {
 public:
  virtual ~ContentNegotiator() = default;
  virtual types::ContentSupport ContentSupport() const = 0;
};

// The Name() of a NamedProvider, otherwise "unknown".
std::string ProviderName(const Provider* provider);

enum ErrorKind : int { ErrorKindTransient = 0, ErrorKindPermanent = 1 };

// Transient for 408, 429 and 500 to 599; permanent otherwise (0 included).
ErrorKind ClassifyHTTPStatus(int status);

// A classified provider failure. Carried as the detail of an error made by
// NewProviderError; reach it with err.As<ProviderError>().
struct ProviderError : base::ErrorDetail {
  ProviderError(std::string provider, std::string model, ErrorKind kind, int code, base::Error err)
      : Provider(std::move(provider)), Model(std::move(model)), Kind(kind), Code(code),
        Err(std::move(err)) {}

  std::string Provider;
  std::string Model;  // may be empty
  ErrorKind Kind;
  int Code;  // the HTTP status; 0 when there is none
  base::Error Err;

  // "provider P (model M, status C): cause" when Code is not 0, otherwise
  // "provider P (model M): cause".
  std::string Message() const;
};

// An error whose text is ProviderError::Message(), that unwraps to `err`,
// tests as ErrProviderFailed, and carries the ProviderError as its detail.
base::Error NewProviderError(std::string provider, std::string model, ErrorKind kind, int code,
                             base::Error err);

// Counts tokens of a message list.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual base::Result<std::int64_t> CountTokens(const base::Context& ctx,
                                                 const std::vector<Message>& messages) = 0;
};

struct ResolvedFile {
  std::string Data;
  types::MediaType MediaType;
};

// Loads a referenced file by URI.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual base::Result<ResolvedFile> Resolve(const base::Context& ctx, const std::string& uri) = 0;
};

// Converts file bytes a provider cannot take into user content (usually text).
class Extractor {
 public:
  virtual ~Extractor() = default;
  virtual base::Result<std::vector<UserContent>> Extract(const base::Context& ctx,
                                                         const std::string& data,
                                                         const MediaType& media_type) = 0;
};

// Shortens the message list sent to a provider. The input is never modified;
// when nothing changes the input list is returned as it is.
class Compactor {
 public:
  virtual ~Compactor() = default;
  virtual base::Result<std::vector<Message>> Compact(const base::Context& ctx,
                                                     const std::vector<Message>& messages,
                                                     const std::shared_ptr<Provider>& provider) = 0;
};

// Measurements of agent activity. Implementations must be thread-safe.
class Metrics {
 public:
  virtual ~Metrics() = default;
  virtual void RecordAgentInvocation(const base::Context& ctx, const std::string& agent,
                                     Duration elapsed) = 0;
  virtual void RecordProviderCall(const base::Context& ctx, const std::string& provider,
                                  Duration latency, const std::optional<base::Error>& err) = 0;
  virtual void RecordTokenUsage(const base::Context& ctx, std::int64_t prompt_tokens,
                                std::int64_t completion_tokens) = 0;
  virtual void RecordToolCall(const base::Context& ctx, const std::string& tool,
                              Duration elapsed, const std::optional<base::Error>& err) = 0;
};

class NoopMetrics : public Metrics {
 public:
  void RecordAgentInvocation(const base::Context&, const std::string&, Duration) override {}
  void RecordProviderCall(const base::Context&, const std::string&, Duration,
                          const std::optional<base::Error>&) override {}
  void RecordTokenUsage(const base::Context&, std::int64_t, std::int64_t) override {}
  void RecordToolCall(const base::Context&, const std::string&, Duration,
                      const std::optional<base::Error>&) override {}
};

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_PROVIDER_H_
