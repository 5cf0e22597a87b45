// A small client for the Chrome DevTools protocol over the descriptor pair
// that Chromium serves when started with --remote-debugging-pipe: the browser
// reads commands from its descriptor 3 and writes responses and events to its
// descriptor 4, each message one JSON text followed by a NUL byte.
//
// One connection serves many threads at once (several pages of one browser
// converting side by side). A thread of the connection's own does all the
// pipe I/O: Send only queues the command and wakes it; responses are kept by
// command id until a caller takes them, and events are kept per session for
// the sessions someone has subscribed to (others are dropped). Every wait
// takes a deadline, so a browser that stops answering cannot hold a caller
// forever.
//
// Cost: each message is scanned once for its terminator and parsed once,
// outside the lock; reading a stream is linear in its size.
#ifndef QUILLET_SRC_COMPILERS_DEVTOOLS_H_
#define QUILLET_SRC_COMPILERS_DEVTOOLS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/error.h"
#include "src/base/file_system.h"

namespace quillet::compilers {

// What a wait returns when its deadline passes first; callers wrap it with
// what they were waiting for.
inline const base::Error ErrDevToolsTimeout = base::Error::Sentinel("timed out");
// What a wait returns when its stop token is triggered first.
inline const base::Error ErrDevToolsCancelled = base::Error::Sentinel("cancelled");

class DevToolsConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // No deadline waits as long as it takes.
  using Deadline = std::optional<Clock::time_point>;

  // Takes ownership of `fd`, a stream socket whose peer the browser holds as
  // both its descriptor 3 and 4, and starts the I/O thread.
  explicit DevToolsConnection(int fd);
  // Stops the I/O thread and closes the descriptor.
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Queues a command and returns its id. An empty session addresses the
  // browser itself; otherwise the command goes to that attached target.
  int64_t Send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
               std::string_view session_id = {});

  // Drops the response to `id` when it comes (a command whose answer nobody
  // needs, so that a long-lived connection does not pile them up).
  void Forget(int64_t id);

  // Takes the response to command `id` if it has arrived: the "result" object,
  // or the command's error as "<message> (<code>)".
  std::optional<base::Result<nlohmann::json>> TakeResponse(int64_t id);

  // Waits for the response to `id`. Errors: the command's own, the broken
  // connection's, ErrDevToolsTimeout once the deadline has passed, or
  // ErrDevToolsCancelled once `stop` is triggered.
  base::Result<nlohmann::json> Await(int64_t id, Deadline deadline = std::nullopt, std::stop_token stop = {});

  // Send and Await.
  base::Result<nlohmann::json> Call(std::string_view method,
                                    nlohmann::json params = nlohmann::json::object(),
                                    std::string_view session_id = {}, Deadline deadline = std::nullopt,
                                    std::stop_token stop = {});

  // Keeps the events of `session_id` (from now on) until Unsubscribe, which
  // drops what was not taken.
  void Subscribe(const std::string& session_id);
  void Unsubscribe(const std::string& session_id);
  // The kept events of a session, oldest first, each a message with a "method".
  std::vector<nlohmann::json> TakeEvents(const std::string& session_id);

  // How many messages have arrived so far. With it, a caller that has looked
  // at everything it cares about waits for the next message without missing
  // one that came in between: WaitForMessage(seen, deadline) returns true
  // once more than `seen` messages have arrived, false at the deadline. Error
  // when the connection is (or becomes) broken, ErrDevToolsCancelled once
  // `stop` is triggered.
  uint64_t MessagesReceived() const;
  base::Result<bool> WaitForMessage(uint64_t seen, Deadline deadline, std::stop_token stop = {});

  // Reads an IO stream handle to its end (IO.read, decoding base64 chunks)
  // and closes it (IO.close). Each read waits until `deadline` at most.
  base::Result<std::string> ReadStream(const std::string& handle, std::string_view session_id = {},
                                       Deadline deadline = std::nullopt, std::stop_token stop = {});

  // True once the connection has failed; nothing more can be exchanged.
  bool broken() const;

 private:
  void ioLoop();
  // Parses one message and files it; an error breaks the connection.
  base::Status dispatch(std::string_view text);
  void fail(base::Error err);
  void wake();
  enum class Woken { kReady, kTimeout, kStopped };
  // Waits on cv_ (mu_ held) until `ready`, the deadline or a stop request.
  template <typename Pred>
  Woken waitFor(std::unique_lock<std::mutex>& lock, Deadline deadline, std::stop_token& stop, Pred ready);

  base::UniqueFd fd_;
  base::UniqueFd wake_fd_;  // an eventfd: new bytes to write, or stop

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int64_t next_id_ = 1;
  std::string out_;  // queued bytes the I/O thread has not taken yet
  std::map<int64_t, base::Result<nlohmann::json>> responses_;
  std::set<int64_t> forgotten_;
  std::map<std::string, std::deque<nlohmann::json>, std::less<>> events_;  // by subscribed session
  uint64_t received_ = 0;
  std::optional<base::Error> broken_;
  bool stop_ = false;

  std::thread io_;
};

// Standard Base64 (RFC 4648, with padding) to bytes, appended to `out`;
// false for text that is not Base64 (`out` then holds a partial result).
bool AppendDecodedBase64(std::string_view text, std::string& out);

// Standard Base64 (RFC 4648, with padding) to bytes; nullopt for text that is
// not Base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_DEVTOOLS_H_
