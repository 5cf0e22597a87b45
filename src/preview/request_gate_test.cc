/*
 * Checks the head test on plain strings, then runs a real gate with two workers over connected
 * local socket pairs, the test playing the client. Workers append what they are handed to served_
 * under mu_ and signal cv_, on which the test thread waits. Closing is seen from the client's end
 * of a pair, and the gate's own count is polled until it reaches zero.
 */
#include "src/preview/request_gate.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::preview {
namespace {

using namespace std::chrono_literals;

TEST(RequestGateTest, AHeadEndsWithAnEmptyLine) {
  struct Case {
    const char* bytes;
    bool whole;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: a\n\n", true},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /x", true},
      {"GET / HTTP/1.1\r\nHost: a\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", false},
      {"\r\n\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasRequestHead(c.bytes), c.whole) << c.bytes;
}

// A gate whose workers record what they are handed and, when `give_back`,
// hand the connection back with the bytes after the first head.
class RequestGateFixture : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds deadline, bool give_back) {
    // The callback uses gate_ itself, which is set by then: connections reach the gate through
    // Connect, after Start has returned.
    gate_ = std::make_unique<RequestGate>(
        [this, give_back](RequestGate::Ready r) {
          std::string rest;
          size_t end = r.buffered.find("\r\n\r\n");
          if (end != std::string::npos) rest = r.buffered.substr(end + 4);
          {
            std::lock_guard lock(mu_);
            // Recorded before the connection is given back, so requests of one connection stand in
            // served_ in the order sent, though two workers share the work.
            served_.push_back(r.buffered.substr(0, end == std::string::npos ? r.buffered.size() : end + 4));
          }
          cv_.notify_all();
          (void)!::send(r.fd.get(), "ok", 2, MSG_NOSIGNAL);
          if (give_back) gate_->Add(std::move(r.fd), rest);
        },
        2, deadline);
  }
  // One end of a connected pair for the gate, the other for the test.
  int Connect() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    gate_->Add(base::UniqueFd(fds[0]));
    // A bare descriptor, which the test has to close itself.
    return fds[1];
  }
  bool AwaitServed(size_t n) {
    std::unique_lock lock(mu_);
    // The 10 seconds bound a failing run; a passing one goes on as soon as the count is reached.
    return cv_.wait_for(lock, 10s, [&] { return served_.size() >= n; });
  }
  std::vector<std::string> Served() {
    std::lock_guard lock(mu_);
    return served_;
  }
  // Whether the gate closed its end within `within`.
  static bool ClosedWithin(int fd, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // What is left is held at 0 or more, since a negative timeout would make poll wait forever.
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      // An end of stream means closed; bytes such as the "ok" answer are read, dropped and waited
      // past.
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
  }

  bool eventually_zero() {
    // Up to 500 waits of 10 ms, 5 seconds in all, because the gate corrects its count a little
    // after a connection leaves.
    for (int i = 0; i < 500 && gate_->waiting() != 0; ++i) std::this_thread::sleep_for(10ms);
    return gate_->waiting() == 0;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> served_;
  // Declared last and so destroyed first: its destructor joins the workers while the mutex, the
  // condition variable and the list they use still exist.
  std::unique_ptr<RequestGate> gate_;
};

TEST_F(RequestGateFixture, AHeadIsServedOnlyOnceWholeAndAGivenBackConnectionServesItsNextRequest) {
  Start(RequestGate::kHeadDeadline, true);
  int client = Connect();
  const std::string first = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  // Sends "GET /a HTT", which holds no empty line; the other 18 of the 28 bytes follow below.
  ASSERT_EQ(::write(client, first.data(), 10), 10);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Served().empty()) << "a part of a head is nobody's work yet";
  EXPECT_EQ(gate_->waiting(), 1u);
  ASSERT_EQ(::write(client, first.data() + 10, first.size() - 10), static_cast<ssize_t>(first.size() - 10));
  ASSERT_TRUE(AwaitServed(1));
  // Two requests at once: the second, given back with the first's answer,
  // is served without a byte more from the client.
  const std::string two = "GET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n";
  // 38 bytes, 19 for each request: the callback cuts after the first 19 and gives the connection
  // back with the other 19, already a whole head.
  ASSERT_EQ(::write(client, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  ASSERT_TRUE(AwaitServed(3));
  EXPECT_EQ(Served(), (std::vector<std::string>{first, "GET /b HTTP/1.1\r\n\r\n", "GET /c HTTP/1.1\r\n\r\n"}));
  ::close(client);
  EXPECT_TRUE(eventually_zero());
}

TEST_F(RequestGateFixture, SilentSlowOversizedAndClosedConnectionsAreLetGo) {
  Start(300ms, false);
  int silent = Connect();
  int slow = Connect();
  int big = Connect();
  int gone = Connect();
  // 16385 bytes without a line break: 16384 are still allowed, so the last one puts it over.
  const std::string huge(RequestGate::kMaxHead + 1, 'a');
  ASSERT_EQ(::write(big, huge.data(), huge.size()), static_cast<ssize_t>(huge.size()));
  ::close(gone);
  EXPECT_TRUE(ClosedWithin(big, 5s)) << "a head past the bound";
  // A byte now and then does not keep a connection past the deadline.
  const auto until = std::chrono::steady_clock::now() + 1s;
  bool slow_closed = false;
  while (std::chrono::steady_clock::now() < until && !slow_closed) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, which counts as closed
    // here, instead of a signal that would end the test.
    if (::send(slow, "G", 1, MSG_NOSIGNAL) != 1) slow_closed = true;
    // Doubles as the pause between bytes: at one each 50 ms, about six are sent before the 300 ms
    // deadline passes.
    slow_closed = slow_closed || ClosedWithin(slow, 50ms);
  }
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(ClosedWithin(silent, 5s));
  EXPECT_TRUE(Served().empty());
  EXPECT_TRUE(eventually_zero());
  ::close(silent);
  ::close(slow);
  ::close(big);
}

}  // namespace
}  // namespace quillet::preview
