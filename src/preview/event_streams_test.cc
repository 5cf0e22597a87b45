/*
 * Drives the stream holder over local socket pairs, with the test playing the clients and reading
 * the raw chunked bytes. The fixture's snapshot callback compares a version per topic with what
 * the stream has seen, and its closed callback records the topics dropped. Both run on the
 * holder's thread, so they share a mutex with the test's own helpers. Since that thread acts in
 * its own time, the tests poll for a state with a time limit and do not expect it at once.
 */
#include "src/preview/event_streams.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillet::preview {
namespace {

using ::testing::ElementsAre;

// Waits (boundedly) until `done` holds.
template <typename F>
bool eventually(F done) {
  // At most 1000 sleeps of 10 ms, so about ten seconds before giving up; the condition is then
  // tested once more for the result.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// What arrives on `fd` within `ms`, or until it ends; "<eof>" is appended
// when the other side has closed.
std::string readFor(int fd, int ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one left counts as time up.
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A failed read is reported like an orderly close.
    if (n <= 0) return got + "<eof>";
    got.append(buf, static_cast<size_t>(n));
  }
}

// Streams over socket pairs: the test holds the clients' ends.
class EventStreamsTest : public ::testing::Test {
 protected:
  EventStreamsTest()
      : streams_(
            [this](size_t topic, uint64_t& seen) -> std::optional<std::string> {
              std::lock_guard lock(mu_);
              uint64_t now = versions_[topic];
              // Versions and a new stream's seen both start at 0, so a topic that was never bumped
              // produces no event.
              if (now == seen) return std::nullopt;
              seen = now;
              return "event: render\ndata: " + std::to_string(topic) + "/" + std::to_string(now) + "\n\n";
            },
            [this](size_t topic) {
              std::lock_guard lock(mu_);
              closed_.push_back(topic);
            }) {}
  ~EventStreamsTest() override {
    for (int fd : clients_) ::close(fd);
  }

  // A new stream of `topic`; returns the client's end.
  int open(size_t topic) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The holder now owns this end and closes it; only the client's end is left for the fixture to
    // close.
    streams_.Add(base::UniqueFd(pair[0]), topic);
    clients_.push_back(pair[1]);
    return pair[1];
  }
  void bump(size_t topic) {
    {
      std::lock_guard lock(mu_);
      ++versions_[topic];
    }
    streams_.Notify();
  }
  std::vector<size_t> closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::mutex mu_;
  std::map<size_t, uint64_t> versions_;
  std::vector<size_t> closed_;
  std::vector<int> clients_;
  // Declared last so that it is destroyed first: its destructor joins the thread, which may still
  // call back into the mutex, versions and closed list above.
  EventStreams streams_;
};

TEST_F(EventStreamsTest, EachStreamGetsTheLatestStateOfItsTopicAsChunks) {
  bump(1);
  const int a = open(1);
  const int b = open(2);
  // A new stream starts from what has happened so far; one with nothing
  // yet gets nothing.
  EXPECT_EQ(readFor(a, 300), "19\r\nevent: render\ndata: 1/1\n\n\r\n");
  EXPECT_EQ(readFor(b, 100), "");
  bump(2);
  // The chunk size is in hex: 14 bytes for the event line, 10 for the data line and 1 for the
  // blank line make 25, which is 19.
  EXPECT_EQ(readFor(b, 300), "19\r\nevent: render\ndata: 2/1\n\n\r\n");
  // Notify makes both streams ask, but topic 1 is still at the version this one has seen.
  EXPECT_EQ(readFor(a, 100), "");
  EXPECT_EQ(streams_.size(), 2u);
}

TEST_F(EventStreamsTest, AClientThatLeavesOrSpeaksIsDroppedAtOnce) {
  const int a = open(3);
  const int b = open(4);
  open(5);
  ASSERT_TRUE(eventually([&] { return streams_.size() == 3; }));
  ::shutdown(a, SHUT_WR);
  ASSERT_TRUE(eventually([&] { return streams_.size() == 2; }));
  // Only the client's sending side was shut, so it can still read and sees the holder close the
  // connection.
  EXPECT_EQ(readFor(a, 300), "<eof>");
  ASSERT_EQ(::send(b, "x", 1, 0), 1);
  ASSERT_TRUE(eventually([&] { return streams_.size() == 1; }));
  EXPECT_THAT(closed(), ElementsAre(3u, 4u));
}

TEST_F(EventStreamsTest, PastTheBoundTheOldestStreamGoes) {
  std::vector<int> clients;
  for (size_t i = 0; i < EventStreams::kMaxStreams + 2; ++i) clients.push_back(open(i));
  // The holder lowers its count before it calls closed, so once both reports are in, the size
  // checked below has settled. With 258 streams opened against a bound of 256, topics 0 and 1 go.
  ASSERT_TRUE(eventually([&] { return closed().size() == 2; }));
  EXPECT_THAT(closed(), ElementsAre(0u, 1u));
  EXPECT_EQ(streams_.size(), EventStreams::kMaxStreams);
  EXPECT_EQ(readFor(clients[0], 300), "<eof>");
  EXPECT_EQ(readFor(clients[1], 300), "<eof>");
  EXPECT_EQ(readFor(clients[2], 100), "");  // still open, nothing to say
}

TEST(EventStreamsStandaloneTest, AClientThatReadsNothingIsDroppedAndIdleOnesAreKeptAlive) {
  std::atomic<int> closed = 0;
  // Four such events left unsent pass the 256 KiB bound, because framing adds 9 bytes to each: 4 ×
  // 65545 is 262180, against 262144.
  const std::string big(64 * 1024, 'x');
  std::atomic<uint64_t> version = 0;
  EventStreams streams(
      [&](size_t, uint64_t& seen) -> std::optional<std::string> {
        if (seen == version) return std::nullopt;
        seen = version;
        return big;
      },
      [&](size_t) { ++closed; }, std::chrono::milliseconds(100));
  int idle[2], stuck[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, idle), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stuck), 0);
  // The version is still 0, so this stream has no event to send and only keep-alive comments
  // arrive. Each is 11 bytes, hence the chunk size b, and 16 with its framing.
  streams.Add(base::UniqueFd(idle[0]), 0);
  // An idle stream hears a comment line every keep-alive interval.
  EXPECT_EQ(readFor(idle[1], 1000).substr(0, 16), "b\r\n: waiting\n\n\r\n");
  streams.Add(base::UniqueFd(stuck[0]), 1);
  ::close(idle[1]);
  // Waiting for the idle stream's drop first means that the second count can come only from the
  // stuck one.
  ASSERT_TRUE(eventually([&] { return closed == 1; }));
  // The stuck client never reads: its buffers fill, then the holder's bound.
  for (int i = 0; i < 200 && closed < 2; ++i) {
    // Each round needs a new version, or the snapshot would return nothing and no bytes would pile
    // up.
    ++version;
    streams.Notify();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(eventually([&] { return closed == 2; }));
  EXPECT_EQ(streams.size(), 0u);
  ::close(stuck[1]);
}

}  // namespace
}  // namespace quillet::preview
