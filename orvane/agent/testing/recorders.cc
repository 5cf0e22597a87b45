/*
 * Gathers log entries and metric calls in mutex-guarded vectors and hands them out as copies, so a
 * test can inspect a snapshot while other threads keep reporting. The metric hooks reduce their
 * arguments to a kind, a name and an optional error text, and share one locked append. Two free
 * helpers turn an event stream into a list of deltas and such a list into kind names.
 */
#include "orvane/agent/testing/recorders.h"

namespace orvane::agent::testing {

std::string LogEntry::Attr(const std::string& key) const {
  // When a key occurs twice, the first attribute wins.
  for (const auto& a : attrs) {
    if (a.key == key) return base::FormatLogValue(a.value);
  }
  return "<missing>";
}

void CapturingLogger::Write(base::LogLevel level, std::string_view message,
                            const std::vector<base::LogAttr>& attrs) const {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(LogEntry{level, std::string(message), attrs});
}

std::vector<LogEntry> CapturingLogger::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<LogEntry> CapturingLogger::Find(const std::string& message) const {
  std::vector<LogEntry> out;
  // Works on the copy that Entries() makes under its own lock. Holding mu_ here as well would
  // deadlock, because std::mutex is not recursive.
  for (auto& e : Entries()) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

void RecordingMetrics::add(MetricCall c) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(c));
}

void RecordingMetrics::RecordAgentInvocation(const base::Context&, const std::string& agent,
                                             types::Duration) {
  add({"agent", agent, std::nullopt});
}

void RecordingMetrics::RecordProviderCall(const base::Context&, const std::string& provider,
                                          types::Duration, const std::optional<base::Error>& err) {
  add({"provider", provider, err ? std::optional<std::string>(err->message()) : std::nullopt});
}

void RecordingMetrics::RecordTokenUsage(const base::Context&, std::int64_t, std::int64_t) {
  // The counts are dropped; a test can only see that usage was reported.
  add({"tokens", "", std::nullopt});
}

void RecordingMetrics::RecordToolCall(const base::Context&, const std::string& tool, types::Duration,
                                      const std::optional<base::Error>& err) {
  add({"tool", tool, err ? std::optional<std::string>(err->message()) : std::nullopt});
}

std::vector<MetricCall> RecordingMetrics::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<types::Delta> Drain(EventStream& stream) {
  std::vector<types::Delta> out;
  while (auto d = stream.Deltas().Receive()) out.push_back(std::move(*d));
  return out;
}

std::vector<std::string> Names(const std::vector<types::Delta>& deltas) {
  std::vector<std::string> out;
  for (const auto& d : deltas) out.emplace_back(types::DeltaName(d));
  return out;
}

}  // namespace orvane::agent::testing
