// The preview's connections between requests, held by one thread of their
// own, so that a request thread only ever serves a request whose head has
// arrived whole: a client that is slow to send, sends nothing, or keeps a
// connection open between requests costs a descriptor and a buffer here,
// never a thread that `/` would have to wait for.
//
//   RequestGate gate([](RequestGate::Ready r) { /* serve one request */ }, 8);
//   gate.Add(std::move(socket));   // a new connection, or one between requests
//
// A connection waits here until its buffered bytes hold a request head
// (ended by an empty line); it is then handed, with those bytes, to `serve`
// on one of `workers` threads, which answers it and may Add it back for its
// next request. A connection is closed here, without `serve`, when its
// client closes it, when its head grows past kMaxHead bytes, when a whole
// head has not arrived within kHeadDeadline of its waiting start (the idle
// keep-alive of a connection between requests included), and when
// kMaxWaiting connections wait and another comes (the one waiting longest
// goes: a client that opens connections in a loop cannot keep new ones out).
//
// Add is safe from any thread, `serve` included, also during and after
// Shutdown (the socket is then closed). Shutdown (and the destructor) closes
// every waiting connection, lets the workers finish the requests they
// serve, and joins every thread; neither may be called from `serve`.
#ifndef QUILLET_SRC_PREVIEW_REQUEST_GATE_H_
#define QUILLET_SRC_PREVIEW_REQUEST_GATE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/file_system.h"

namespace quillet::preview {

class RequestGate {
 public:
  static constexpr size_t kMaxHead = 16 * 1024;
  static constexpr size_t kMaxWaiting = 512;
  static constexpr std::chrono::milliseconds kHeadDeadline{10'000};

  // A connection whose request head has arrived, and every byte read from
  // it so far (the head first).
  struct Ready {
    base::UniqueFd fd;
    std::string buffered;
  };
  using Serve = std::function<void(Ready)>;

  RequestGate(Serve serve, size_t workers, std::chrono::milliseconds head_deadline = kHeadDeadline);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Takes `socket` to wait for its next request, `buffered` being bytes of
  // it already read.
  void Add(base::UniqueFd socket, std::string buffered = {});
  // How many connections wait for a request head.
  size_t waiting() const;
  // Ends the gate's threads as described above; later calls do nothing.
  void Shutdown();

 private:
  struct Waiting {
    base::UniqueFd fd;
    std::string buffered;
    std::chrono::steady_clock::time_point since;
  };
  void pollLoop();
  void workLoop();
  void wake();

  Serve serve_;
  const std::chrono::milliseconds head_deadline_;
  base::UniqueFd wake_fd_;  // an eventfd

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::vector<Waiting> added_;  // handed over, not yet taken by the poller
  std::deque<Ready> ready_;     // heads that wait for a worker
  bool stopping_ = false;
  size_t waiting_ = 0;

  std::vector<Waiting> conns_;  // the poller's own, longest waiting first
  std::thread poller_;
  std::vector<std::thread> workers_;
};

// Whether `bytes` begin with a whole request head: up to an empty line
// ("\r\n\r\n", or "\n\n" as HTTP allows a client), after any empty lines
// before the request line.
bool HasRequestHead(std::string_view bytes);

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_REQUEST_GATE_H_
