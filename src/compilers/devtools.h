// A small client for the Chrome DevTools protocol over the descriptor pair
// that Chromium serves when started with --remote-debugging-pipe: the browser
// reads commands from its descriptor 3 and writes responses and events to its
// descriptor 4, each message one JSON text followed by a NUL byte.
//
// The client is single-threaded. Sending only queues bytes; Pump waits for the
// browser (writing queued bytes as the browser takes them and reading what it
// sends) until a message arrives or a deadline passes, so a caller can wait
// for protocol events and for its own timers with one poll(2).
#ifndef QUILLET_SRC_COMPILERS_DEVTOOLS_H_
#define QUILLET_SRC_COMPILERS_DEVTOOLS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/error.h"

namespace quillet::compilers {

class DevToolsConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using EventHandler = std::function<void(const nlohmann::json& event)>;

  // Takes ownership of `fd`, a stream socket whose peer the browser holds as
  // both its descriptor 3 and 4.
  explicit DevToolsConnection(int fd);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Every event (a message with a "method" and no "id") is handed to the
  // handler as soon as it is read.
  void SetEventHandler(EventHandler handler) { on_event_ = std::move(handler); }

  // Queues a command and returns its id. An empty session addresses the
  // browser itself; otherwise the command goes to that attached target.
  int64_t Send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
               std::string_view session_id = {});

  // Waits until at least one message has been read and dispatched (true) or
  // the deadline has passed (false); no deadline waits as long as it takes.
  // Error when the connection is broken: the browser closed its end, or sent
  // something that is not a JSON object.
  base::Result<bool> Pump(std::optional<Clock::time_point> deadline);

  // Takes the response to command `id` if it has arrived: the "result" object,
  // or the command's error as "<message> (<code>)".
  std::optional<base::Result<nlohmann::json>> TakeResponse(int64_t id);

  // Pumps until the response to `id` arrives.
  base::Result<nlohmann::json> Await(int64_t id);

  // Send and Await.
  base::Result<nlohmann::json> Call(std::string_view method,
                                    nlohmann::json params = nlohmann::json::object(),
                                    std::string_view session_id = {});

  // Reads an IO stream handle to its end (IO.read, decoding base64 chunks)
  // and closes it (IO.close).
  base::Result<std::string> ReadStream(const std::string& handle, std::string_view session_id = {});

  // True once the connection has failed; nothing more can be exchanged.
  bool broken() const { return broken_.has_value(); }

 private:
  base::Status dispatch(std::string_view text);
  base::Error fail(base::Error err);

  int fd_;
  int64_t next_id_ = 1;
  std::string out_;       // queued bytes not yet written
  size_t out_pos_ = 0;    // how much of out_ has been written
  std::string in_;        // bytes read that do not yet end a message
  std::map<int64_t, base::Result<nlohmann::json>> responses_;
  EventHandler on_event_;
  std::optional<base::Error> broken_;
};

// Standard Base64 (RFC 4648, with padding) to bytes; nullopt for text that is
// not Base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_DEVTOOLS_H_
