// Test doubles that record what the agent reports: log entries and metrics.
#ifndef ORVANE_AGENT_TESTING_RECORDERS_H_
#define ORVANE_AGENT_TESTING_RECORDERS_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/event_stream.h"
#include "orvane/agent/types/types.h"
#include "orvane/base/log.h"

namespace orvane::agent::testing {

struct LogEntry {
  base::LogLevel level;
  std::string message;
  std::vector<base::LogAttr> attrs;
  // The attribute's value as text, or "<missing>".
  std::string Attr(const std::string& key) const;
};

// Keeps every entry at every level.
class CapturingLogger : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Write(base::LogLevel level, std::string_view message,
             const std::vector<base::LogAttr>& attrs) const override;
  std::vector<LogEntry> Entries() const;
  // Entries with this message.
  std::vector<LogEntry> Find(const std::string& message) const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<LogEntry> entries_;
};

struct MetricCall {
  std::string kind;  // "agent", "provider", "tokens", "tool"
  std::string name;
  std::optional<std::string> err;
};

class RecordingMetrics : public types::Metrics {
 public:
  void RecordAgentInvocation(const base::Context&, const std::string& agent, types::Duration) override;
  void RecordProviderCall(const base::Context&, const std::string& provider, types::Duration,
                          const std::optional<base::Error>& err) override;
  void RecordTokenUsage(const base::Context&, std::int64_t, std::int64_t) override;
  void RecordToolCall(const base::Context&, const std::string& tool, types::Duration,
                      const std::optional<base::Error>& err) override;
  std::vector<MetricCall> Calls() const;

 private:
  void add(MetricCall c);
  mutable std::mutex mu_;
  std::vector<MetricCall> calls_;
};

// Reads a run's stream to its end and returns every delta.
std::vector<types::Delta> Drain(EventStream& stream);
// The kind names of `deltas`, for compact comparisons.
std::vector<std::string> Names(const std::vector<types::Delta>& deltas);
// Deltas of kind T, in order.
template <typename T>
std::vector<T> OfKind(const std::vector<types::Delta>& deltas) {
  std::vector<T> out;
  for (const auto& d : deltas) {
    if (const auto* t = std::get_if<T>(&d)) out.push_back(*t);
  }
  return out;
}

}  // namespace orvane::agent::testing

#endif  // ORVANE_AGENT_TESTING_RECORDERS_H_
