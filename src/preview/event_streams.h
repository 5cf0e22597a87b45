// The open Server-Sent Event streams of the preview, held by one thread of
// their own, so that an open stream costs a descriptor and a few bytes, not
// a request thread.
//
//   EventStreams streams(snapshot, closed);
//   streams.Add(std::move(socket), topic);   // its response head already sent
//   streams.Notify();                        // after something changed
//
// Each stream follows a topic (the preview's template index). Whenever it is
// added, notified or woken, the holder asks `snapshot(topic, seen)` for what
// the stream has not seen yet; the function returns the event's text and
// updates `seen`, or nullopt when nothing changed, so a stream always ends
// at the latest state however many changes came at once. Events go out as
// chunks of a chunked body; an idle stream gets a comment line every
// keep-alive interval.
//
// A stream is dropped (its descriptor closed and `closed(topic)` called, on
// the holder's thread) as soon as its client closes the connection or sends
// anything, when a write fails or more than kMaxPending bytes wait unsent,
// and when kMaxStreams are open and another is added (the oldest goes).
// `snapshot` and `closed` are called on the holder's thread without any lock
// of its own held, so they may take their owner's locks; Add and Notify take
// only the holder's lock, briefly, and may be called with the owner's held.
// The destructor must not be called with them held.
#ifndef QUILLET_SRC_PREVIEW_EVENT_STREAMS_H_
#define QUILLET_SRC_PREVIEW_EVENT_STREAMS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/base/file_system.h"

namespace quillet::preview {

class EventStreams {
 public:
  using Snapshot = std::function<std::optional<std::string>(size_t topic, uint64_t& seen)>;
  using Closed = std::function<void(size_t topic)>;

  static constexpr size_t kMaxStreams = 256;
  static constexpr size_t kMaxPending = 256 * 1024;

  EventStreams(Snapshot snapshot, Closed closed, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Ends every stream (with the chunked body's last chunk) and the thread.
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Takes over `socket`, a connection whose response head (chunked, of type
  // text/event-stream) has been written. Safe from any thread.
  void Add(base::UniqueFd socket, size_t topic);
  // Makes every stream ask its snapshot. Safe from any thread.
  void Notify();
  // How many streams are open (added and not yet dropped).
  size_t size() const;

 private:
  struct Stream {
    base::UniqueFd fd;
    size_t topic = 0;
    uint64_t seen = 0;
    bool fresh = true;  // not yet given its first snapshot
    std::string pending;  // framed bytes not yet written
    std::chrono::steady_clock::time_point last_write;
  };
  void loop();
  void wake();
  // Appends one chunk and writes what the socket takes; false when the
  // stream must go.
  bool send(Stream& s, std::string_view data);
  bool flush(Stream& s);

  Snapshot snapshot_;
  Closed closed_;
  const std::chrono::milliseconds keep_alive_;
  base::UniqueFd wake_fd_;  // an eventfd

  mutable std::mutex mu_;
  std::vector<Stream> added_;  // handed over, not yet taken by the loop
  bool notified_ = false;
  bool stopping_ = false;
  size_t open_ = 0;

  std::vector<Stream> streams_;  // the loop's own, oldest first
  std::thread thread_;
};

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_EVENT_STREAMS_H_
