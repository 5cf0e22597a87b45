#include "src/preview/event_streams.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace quillet::preview {

using Clock = std::chrono::steady_clock;

EventStreams::EventStreams(Snapshot snapshot, Closed closed, std::chrono::milliseconds keep_alive)
    : snapshot_(std::move(snapshot)),
      closed_(std::move(closed)),
      keep_alive_(keep_alive),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { loop(); });
}

EventStreams::~EventStreams() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

void EventStreams::Add(base::UniqueFd socket, size_t topic) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // closed with `socket`
    Stream s;
    s.fd = std::move(socket);
    s.topic = topic;
    s.last_write = Clock::now();
    added_.push_back(std::move(s));
    ++open_;
  }
  wake();
}

void EventStreams::Notify() {
  {
    std::lock_guard lock(mu_);
    notified_ = true;
  }
  wake();
}

size_t EventStreams::size() const {
  std::lock_guard lock(mu_);
  return open_;
}

void EventStreams::wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

bool EventStreams::flush(Stream& s) {
  while (!s.pending.empty()) {
    ssize_t n = ::send(s.fd.get(), s.pending.data(), s.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    s.pending.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool EventStreams::send(Stream& s, std::string_view data) {
  s.pending += fmt::format("{:x}\r\n", data.size());
  s.pending += data;
  s.pending += "\r\n";
  s.last_write = Clock::now();
  // A client that reads nothing fills its socket's buffers and then this
  // one; it is dropped rather than kept growing.
  return flush(s) && s.pending.size() <= kMaxPending;
}

void EventStreams::loop() {
  std::vector<pollfd> polled;
  std::vector<size_t> gone;  // topics of dropped streams, reported outside mu_
  auto drop = [&](size_t at) {
    gone.push_back(streams_[at].topic);
    streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (;;) {
    std::vector<Stream> added;
    bool notified = false, stopping = false;
    {
      std::lock_guard lock(mu_);
      added.swap(added_);
      notified = notified_;
      notified_ = false;
      stopping = stopping_;
    }
    if (stopping) break;
    for (Stream& s : added) streams_.push_back(std::move(s));
    // Past the bound the oldest go, so that a page that opens streams in a
    // loop cannot keep the newest (a real tab's) out.
    while (streams_.size() > kMaxStreams) drop(0);
    for (size_t i = 0; i < streams_.size();) {
      Stream& s = streams_[i];
      const bool ask = notified || s.fresh;
      s.fresh = false;
      std::optional<std::string> event = ask ? snapshot_(s.topic, s.seen) : std::nullopt;
      if (event && !send(s, *event)) {
        drop(i);
      } else {
        ++i;
      }
    }
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < streams_.size();) {
      Stream& s = streams_[i];
      if (now - s.last_write >= keep_alive_ && !send(s, ": waiting\n\n")) {
        drop(i);
      } else {
        ++i;
      }
    }
    if (!gone.empty()) {
      {
        std::lock_guard lock(mu_);
        open_ -= gone.size();
      }
      for (size_t topic : gone) closed_(topic);
      gone.clear();
    }

    polled.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
    Clock::time_point next = Clock::now() + keep_alive_;
    for (const Stream& s : streams_) {
      short events = POLLIN | POLLRDHUP;
      if (!s.pending.empty()) events |= POLLOUT;
      polled.push_back(pollfd{s.fd.get(), events, 0});
      next = std::min(next, s.last_write + keep_alive_);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1)) < 0 &&
        errno != EINTR) {
      break;
    }
    if (polled[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd_.get(), &count, sizeof count);
    }
    // Walked backwards so that dropping one keeps the others' places.
    for (size_t i = polled.size() - 1; i >= 1; --i) {
      const short revents = polled[i].revents;
      Stream& s = streams_[i - 1];
      bool keep = true;
      if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
        // An event-stream client has nothing more to say: anything read
        // here, the end of its side included, means it is gone.
        keep = false;
      } else if (revents & POLLOUT) {
        keep = flush(s);
      }
      if (!keep) drop(i - 1);
    }
    if (!gone.empty()) {
      {
        std::lock_guard lock(mu_);
        open_ -= gone.size();
      }
      for (size_t topic : gone) closed_(topic);
      gone.clear();
    }
  }
  // Stopping: each stream's body is ended properly, as far as its socket
  // takes it without waiting.
  std::vector<Stream> rest;
  {
    std::lock_guard lock(mu_);
    rest.swap(added_);
    open_ = 0;
  }
  for (Stream& s : rest) streams_.push_back(std::move(s));
  for (Stream& s : streams_) {
    s.pending += "0\r\n\r\n";
    (void)flush(s);
    closed_(s.topic);
  }
  streams_.clear();
}

}  // namespace quillet::preview
