// A loopback HTTP server for provider tests. It listens on 127.0.0.1 on a
// port the system picks, serves on threads of its own, records every request
// it receives, and answers with scripted replies: a status, headers, and a
// body written piece by piece (each piece flushed on its own, as a streaming
// API sends its events), with points where it waits for the test to release
// it and points where it cuts the connection.
#ifndef ORVANE_AGENT_PROVIDER_TESTING_LOOPBACK_SERVER_H_
#define ORVANE_AGENT_PROVIDER_TESTING_LOOPBACK_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/agent/types/json.h"
#include "orvane/base/sync.h"

namespace orvane::agent::provider::testing {

// A point in a reply where the server waits until the test raises it (or
// the server shuts down).
class Gate {
 public:
  void Release() { signal_.Raise(); }
  void Wait() const { signal_.Wait(); }
  bool Released() const { return signal_.Raised(); }

 private:
  base::Signal signal_;
};

struct Reply {
  struct Step {
    enum Kind { kWrite, kWait, kCut } kind;
    std::string data;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Gate> reached;  // raised when the server gets to a kWait
  };

  int status = 200;
  std::string content_type = "text/event-stream";
  std::multimap<std::string, std::string> headers;
  // Streamed replies use chunked transfer encoding; others send the body
  // (the concatenated writes) with a length.
  bool streamed = true;
  std::vector<Step> steps;

  // Appends a body piece.
  Reply& Write(std::string data);
  // Waits for `gate` before going on; raises `reached` (when given) first.
  Reply& WaitFor(std::shared_ptr<Gate> gate, std::shared_ptr<Gate> reached = nullptr);
  // Closes the connection without ending the body properly.
  Reply& Cut();

  // A complete non-streamed reply.
  static Reply Body(int status, std::string content_type, std::string body);
};

struct RecordedRequest {
  std::string method;
  std::string path;                               // without the query
  std::multimap<std::string, std::string> query;  // decoded query parameters
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  types::JSON json;  // the body parsed; null when it is not JSON

  // The first value of a header (name in any case); nullopt when absent.
  std::optional<std::string> Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return Header(name).has_value(); }
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts listening at once; requests are accepted before the constructor
  // returns.
  LoopbackServer();
  // Releases every gate, stops serving and joins the server's threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  int Port() const { return port_; }

  // Answers POSTs to `path` (exact match) with `handler`; paths without a
  // handler get 404.
  void Handle(const std::string& path, Handler handler);
  // Answers every POST to `path` with the same reply.
  void Handle(const std::string& path, Reply reply);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // The only request; fails the test when there is not exactly one.
  RecordedRequest OnlyRequest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A loopback address on which nothing listens: connecting is refused.
std::string RefusingURL();

}  // namespace orvane::agent::provider::testing

#endif  // ORVANE_AGENT_PROVIDER_TESTING_LOOPBACK_SERVER_H_
