/*
 * Passes a connection through three containers: Add puts it in added_, the poller moves it to
 * conns_ and reads until its head is whole, and a worker takes it from ready_ to run serve_. mu_
 * guards added_, ready_, stopping_ and waiting_, while conns_ belongs to the poller thread and is
 * used there without the lock. Since the poller sleeps in poll rather than on a condition
 * variable, Add and Shutdown reach it through the eventfd; workers sleep on work_cv_.
 */
#include "src/preview/request_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillet::preview {

using Clock = std::chrono::steady_clock;

// Leading line breaks are cut first, so "\r\n\r\n" alone is no head, while the same bytes before
// "GET / HTTP/1.1\r\n\r\n" do no harm.
bool HasRequestHead(std::string_view bytes) {
  size_t start = bytes.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  bytes.remove_prefix(start);
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

RequestGate::RequestGate(Serve serve, size_t workers, std::chrono::milliseconds head_deadline)
    : serve_(std::move(serve)), head_deadline_(head_deadline), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  poller_ = std::thread([this] { pollLoop(); });
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { workLoop(); });
}

RequestGate::~RequestGate() { Shutdown(); }

void RequestGate::Shutdown() {
  {
    // Set under mu_, so that a worker between its check and its sleep cannot miss the notify
    // below.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  work_cv_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void RequestGate::Add(base::UniqueFd socket, std::string buffered) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // closed with `socket`
    // The time is read under the lock, which keeps added_, and conns_ filled from it, in order of
    // `since`; a connection given back starts a new deadline.
    added_.push_back({std::move(socket), std::move(buffered), Clock::now()});
    ++waiting_;
  }
  wake();
}

size_t RequestGate::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void RequestGate::wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

void RequestGate::workLoop() {
  for (;;) {
    Ready next;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      // Heads that arrived are still served when stopping: their clients
      // get an answer (the server's own 503 while it stops) instead of a
      // reset.
      if (ready_.empty()) return;
      next = std::move(ready_.front());
      ready_.pop_front();
    }
    // Called with mu_ released, because `serve` may call Add, which locks it.
    serve_(std::move(next));
  }
}

void RequestGate::pollLoop() {
  std::vector<pollfd> polled;
  // Connections that left, handed over or closed, since waiting_ was last corrected; the next turn
  // subtracts them, so waiting() can lag behind.
  size_t dropped = 0;
  auto drop = [&](size_t at) {
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(at));
    ++dropped;
  };
  for (;;) {
    std::vector<Waiting> added;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      added.swap(added_);
      waiting_ -= dropped;
      dropped = 0;
    }
    std::vector<Ready> ready;
    for (Waiting& w : added) {
      // A connection given back with the next request already read (a
      // client that sends requests without waiting for answers) goes on.
      if (HasRequestHead(w.buffered)) {
        ready.push_back({std::move(w.fd), std::move(w.buffered)});
        ++dropped;
        continue;
      }
      conns_.push_back(std::move(w));
    }
    while (conns_.size() > kMaxWaiting) drop(0);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < conns_.size();) {
      if (now - conns_[i].since >= head_deadline_) {
        drop(i);
      } else {
        ++i;
      }
    }
    if (!ready.empty()) {
      {
        std::lock_guard lock(mu_);
        for (Ready& r : ready) ready_.push_back(std::move(r));
      }
      work_cv_.notify_all();
    }

    polled.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
    Clock::time_point next = now + head_deadline_;
    for (const Waiting& w : conns_) {
      polled.push_back(pollfd{w.fd.get(), POLLIN, 0});
      next = std::min(next, w.since + head_deadline_);
    }
    // The cast cuts 299.6 ms to 299, and the added 1 makes poll sleep past the deadline instead of
    // waking just short of it. A deadline already past is raised to 0 first, as a negative timeout
    // would wait without end.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1)) < 0 &&
        errno != EINTR) {
      break;
    }
    // Reading resets the eventfd's counter; left set, it would make each later poll return at
    // once.
    if (polled[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd_.get(), &count, sizeof count);
    }
    // Walked backwards so that taking one out keeps the others' places.
    for (size_t i = polled.size() - 1; i >= 1; --i) {
      if (polled[i].revents == 0) continue;
      Waiting& w = conns_[i - 1];
      bool keep = true;
      char buf[4096];
      ssize_t n;
      do {
        // One read a turn: bytes left over make the next poll return at once, and no client holds
        // up the rest.
        n = ::recv(w.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        w.buffered.append(buf, static_cast<size_t>(n));
        keep = w.buffered.size() <= kMaxHead;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        keep = false;  // the client closed it, or it failed
      }
      if (!keep) {
        drop(i - 1);
      } else if (HasRequestHead(w.buffered)) {
        {
          std::lock_guard lock(mu_);
          ready_.push_back({std::move(w.fd), std::move(w.buffered)});
        }
        work_cv_.notify_one();
        // The descriptor has been moved out by now, so this removes the entry without closing the
        // connection.
        drop(i - 1);
      }
    }
  }
  // Stopping: what waits is closed.
  std::lock_guard lock(mu_);
  added_.clear();
  conns_.clear();
  waiting_ = 0;
}

}  // namespace quillet::preview
