/*
 * Exchanges NUL-terminated JSON messages with a browser over one socket, for several threads at
 * once. Callers queue text in out_ and wake a single I/O thread, which does all the reading and
 * writing and files replies by id and events by session. Callers sleep on cv_ until what they want
 * has arrived; mu_ guards the shared state. The first failure is kept in broken_, ends the I/O
 * thread and wakes all waiters. A reply stays stored until it is taken or forgotten, and events
 * are kept only for sessions subscribed beforehand.
 */
#include "src/compilers/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/compilers/process.h"

namespace quillet::compilers {

namespace {

using nlohmann::json;

// Builds one line from the parts that are present and of the right type: message "No target", code
// -5 and data "x" give "No target (-5): x".
base::Error protocolError(const json& error) {
  std::string message = "unknown protocol error";
  if (auto it = error.find("message"); it != error.end() && it->is_string()) {
    message = it->get<std::string>();
  }
  std::string text = message;
  if (auto it = error.find("code"); it != error.end() && it->is_number_integer()) {
    text += fmt::format(" ({})", it->get<int64_t>());
  }
  if (auto it = error.find("data"); it != error.end() && it->is_string()) {
    text += ": " + it->get<std::string>();
  }
  return base::Error(text);
}

// What every exchange fails with once the browser has gone.
constexpr char kClosed[] = "the browser closed the DevTools pipe";

// How much the I/O thread reads from the pipe at once.
constexpr size_t kReadChunk = 1 << 18;

}  // namespace

// Non-blocking mode lets the I/O thread write as much as the socket takes and go back to poll, so
// a large outgoing document cannot keep it from reading.
DevToolsConnection::DevToolsConnection(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.valid()) {
    // No lock is needed, as no other thread exists yet. The I/O thread is not started, and calls
    // fail with this error.
    broken_ = SysError("eventfd", "", errno);
    return;
  }
  // The I/O thread must not take the signals that the interrupt handling
  // thread waits for; a thread inherits the mask of the one that starts it.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  io_ = std::thread([this] { ioLoop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// poll waits without a time limit, so stop_ must be set and the thread then woken, or the join
// would hang. Text still queued is dropped.
DevToolsConnection::~DevToolsConnection() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (io_.joinable()) io_.join();
}

void DevToolsConnection::wake() {
  if (!wake_fd_.valid()) return;
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing to do about a failure.
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

// Keeps only the first error, the one that explains the rest, and wakes every waiter so that none
// sleeps on until its deadline.
void DevToolsConnection::fail(base::Error err) {
  std::lock_guard lock(mu_);
  if (!broken_) broken_ = std::move(err);
  cv_.notify_all();
}

bool DevToolsConnection::broken() const {
  std::lock_guard lock(mu_);
  return broken_.has_value();
}

// Queues a command and returns its id without waiting. A broken connection is not reported here:
// the text just stays queued, and Await gives the error.
int64_t DevToolsConnection::Send(std::string_view method, json params, std::string_view session_id) {
  json message = {{"method", std::string(method)}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = std::string(session_id);
  int64_t id;
  {
    // The id is taken under a lock of its own, so two threads may queue their messages in another
    // order than their ids. Replies are matched by id, so this does no harm.
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  message["id"] = id;
  // Invalid UTF-8 in a document must not abort the conversion; it reaches
  // the browser as U+FFFD, which is what the browser would show for it anyway.
  // Serialised outside the lock: a document can be many megabytes.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  {
    std::lock_guard lock(mu_);
    if (out_.empty()) {
      out_ = std::move(text);
    } else {
      out_ += text;
    }
  }
  wake();
  return id;
}

// If the reply is already here it is dropped; otherwise the id is noted and dispatch drops the
// reply on arrival. Calling this for a reply that was already taken would leave the id in
// forgotten_ for good.
void DevToolsConnection::Forget(int64_t id) {
  std::lock_guard lock(mu_);
  if (responses_.erase(id) == 0) forgotten_.insert(id);
}

// Files one complete message; runs on the I/O thread. An error return ends the connection, since
// the stream can no longer be relied on.
base::Status DevToolsConnection::dispatch(std::string_view text) {
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return base::Fail(base::Error("invalid message from the browser"));
  }
  try {
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      int64_t key = id->get<int64_t>();
      // A reply with neither an error nor a result counts as success with an empty object.
      base::Result<json> response = json::object();
      if (auto error = message.find("error"); error != message.end() && error->is_object()) {
        response = base::Fail(protocolError(*error));
      } else if (auto result = message.find("result"); result != message.end()) {
        response = std::move(*result);
      }
      std::lock_guard lock(mu_);
      if (forgotten_.erase(key) == 0) responses_.insert_or_assign(key, std::move(response));
      // Counts forgotten replies and unclaimed events too: WaitForMessage promises only that
      // something has arrived, and its caller then looks for what it needs.
      ++received_;
    } else if (message.contains("method")) {
      auto session = message.find("sessionId");
      std::lock_guard lock(mu_);
      if (session != message.end() && session->is_string()) {
        // The queue is looked up before the message is moved, since `session` points into it.
        // Events without a subscribed session are dropped, so they cannot pile up.
        if (auto queue = events_.find(session->get_ref<const std::string&>()); queue != events_.end()) {
          queue->second.push_back(std::move(message));
        }
      }
      ++received_;
    }
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("invalid message from the browser: {}", e.what()));
  }
  return {};
}

// The buffers are local to this thread, so mu_ is held only while text is fetched or a message
// filed, never during a system call on the socket.
void DevToolsConnection::ioLoop() {
  std::string writing;     // bytes taken from out_, being written
  size_t written = 0;      // how much of `writing` the browser has taken
  std::string in;          // bytes read that do not yet end a message
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_ || broken_) return;
      // New text is taken only when the last batch is fully written, which keeps messages whole
      // and in order. Swapping the strings keeps the time under the lock short.
      if (written == writing.size() && !out_.empty()) {
        writing.clear();
        writing.swap(out_);
        written = 0;
      }
    }
    // POLLOUT is asked for only while bytes are waiting; a writable socket would otherwise make
    // poll return at once, over and over.
    struct pollfd pfds[2] = {
        {fd_.get(), static_cast<short>(POLLIN | (written < writing.size() ? POLLOUT : 0)), 0},
        {wake_fd_.get(), POLLIN, 0},
    };
    int n = ::poll(pfds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(SysError("poll", "devtools pipe", errno));
      return;
    }
    if (pfds[1].revents & POLLIN) {
      // Reading resets the counter; left as it is, it would keep the descriptor readable and the
      // loop spinning.
      uint64_t count;
      (void)!::read(wake_fd_.get(), &count, sizeof count);
    }
    if (pfds[0].revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; by default it would raise SIGPIPE
      // and could end the whole process.
      ssize_t w = ::send(fd_.get(), writing.data() + written, writing.size() - written, MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        fail(errno == EPIPE || errno == ECONNRESET ? base::Error(kClosed) : SysError("write", "devtools pipe", errno));
        return;
      }
      if (w > 0) written += static_cast<size_t>(w);
    }
    // A hang-up or error also goes through recv, which hands over data still buffered before it
    // reports the end.
    if (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
      // A browser that was killed with commands still unread resets the
      // connection instead of closing it: the same end.
      if (r == 0 || (r < 0 && errno == ECONNRESET)) {
        fail(base::Error(kClosed));
        return;
      }
      if (r < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        fail(SysError("read", "devtools pipe", errno));
        return;
      }
      // Only the new bytes are searched for a terminator, and consumed
      // messages are dropped once per read, so a long message costs its
      // length once however many reads it takes.
      size_t scanned = in.size();
      in.append(chunk.data(), static_cast<size_t>(r));
      size_t start = 0;
      bool dispatched = false;
      // With "ab" held over and "c", NUL, "d", NUL, "e" read, the search starts at 2, finds
      // terminators at 3 and 5, dispatches "abc" and "d", and leaves "e" for the next read.
      for (size_t nul; (nul = in.find('\0', scanned)) != std::string::npos; scanned = nul + 1) {
        if (auto ok = dispatch(std::string_view(in).substr(start, nul - start)); !ok) {
          fail(ok.error());
          return;
        }
        start = nul + 1;
        dispatched = true;
      }
      if (start > 0) in.erase(0, start);
      // One notification covers all messages of this read; dispatch has already stored them under
      // the lock.
      if (dispatched) cv_.notify_all();
    }
  }
}

// Never blocks. An empty optional means the reply is not here, which is also the answer on a
// broken connection, so a polling caller has to check broken() as well. A reply can be taken once.
std::optional<base::Result<json>> DevToolsConnection::TakeResponse(int64_t id) {
  std::lock_guard lock(mu_);
  auto it = responses_.find(id);
  if (it == responses_.end()) return std::nullopt;
  base::Result<json> response = std::move(it->second);
  responses_.erase(it);
  return response;
}

template <typename Pred>
DevToolsConnection::Woken DevToolsConnection::waitFor(std::unique_lock<std::mutex>& lock, Deadline deadline,
                                                      std::stop_token& stop, Pred ready) {
  // Without a deadline the wait ends only when the condition holds or a stop is requested. The
  // result is the condition's own value, so a reply that is there wins over a stop or a timeout.
  bool got = deadline ? cv_.wait_until(lock, stop, *deadline, ready) : cv_.wait(lock, stop, ready);
  if (got) return Woken::kReady;
  return stop.stop_requested() ? Woken::kStopped : Woken::kTimeout;
}

base::Result<json> DevToolsConnection::Await(int64_t id, Deadline deadline, std::stop_token stop) {
  // The lock is held from the end of the wait until the id is marked as forgotten, so a late reply
  // cannot slip in between and stay stored.
  std::unique_lock lock(mu_);
  Woken woken = waitFor(lock, deadline, stop, [&] { return responses_.contains(id) || broken_.has_value(); });
  // Looked for before broken_, so a reply that came in just before the browser went away is still
  // delivered.
  if (auto it = responses_.find(id); it != responses_.end()) {
    base::Result<json> response = std::move(it->second);
    responses_.erase(it);
    return response;
  }
  if (broken_) return base::Fail(*broken_);
  // The answer may still come; nobody will take it.
  forgotten_.insert(id);
  return base::Fail(woken == Woken::kStopped ? ErrDevToolsCancelled : ErrDevToolsTimeout);
}

base::Result<json> DevToolsConnection::Call(std::string_view method, json params, std::string_view session_id,
                                            Deadline deadline, std::stop_token stop) {
  return Await(Send(method, std::move(params), session_id), deadline, std::move(stop));
}

// Call it before the command whose events matter, as earlier ones are not kept. Subscribing again
// leaves the existing queue alone.
void DevToolsConnection::Subscribe(const std::string& session_id) {
  std::lock_guard lock(mu_);
  events_.try_emplace(session_id);
}

// Events not yet taken are discarded with the queue.
void DevToolsConnection::Unsubscribe(const std::string& session_id) {
  std::lock_guard lock(mu_);
  events_.erase(session_id);
}

// Empties the queue but keeps the subscription. An unknown session gives an empty list, the same
// as a session with nothing new.
std::vector<json> DevToolsConnection::TakeEvents(const std::string& session_id) {
  std::vector<json> taken;
  std::lock_guard lock(mu_);
  if (auto queue = events_.find(session_id); queue != events_.end()) {
    taken.assign(std::make_move_iterator(queue->second.begin()), std::make_move_iterator(queue->second.end()));
    queue->second.clear();
  }
  return taken;
}

// Read this count before looking for a reply or event and pass it to WaitForMessage. If it was 7
// and a message comes in before the wait begins, the count is 8 and the wait returns at once.
uint64_t DevToolsConnection::MessagesReceived() const {
  std::lock_guard lock(mu_);
  return received_;
}

// Gives true when more than `seen` messages have arrived, false on a timeout, and an error when
// cancelled or broken. A new message is reported ahead of a failure, so that it can still be
// picked up.
base::Result<bool> DevToolsConnection::WaitForMessage(uint64_t seen, Deadline deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  Woken woken = waitFor(lock, deadline, stop, [&] { return received_ > seen || broken_.has_value(); });
  if (received_ > seen) return true;
  if (broken_) return base::Fail(*broken_);
  if (woken == Woken::kStopped) return base::Fail(ErrDevToolsCancelled);
  return false;
}

base::Result<std::string> DevToolsConnection::ReadStream(const std::string& handle, std::string_view session_id,
                                                         Deadline deadline, std::stop_token stop) {
  std::string data;
  base::Status status;
  for (;;) {
    // Asks for up to 1 MiB at a time. The deadline applies to the whole stream and does not start
    // afresh with each piece.
    auto chunk = Call("IO.read", {{"handle", handle}, {"size", 1 << 20}}, session_id, deadline, stop);
    if (!chunk) {
      status = base::Fail(chunk.error());
      break;
    }
    const json& r = *chunk;
    auto text = r.find("data");
    if (text != r.end() && text->is_string()) {
      const std::string& piece = text->get_ref<const std::string&>();
      auto encoded = r.find("base64Encoded");
      if (encoded != r.end() && encoded->is_boolean() && encoded->get<bool>()) {
        // Each piece is decoded by itself, so each must be a complete base64 text with its own
        // padding.
        if (!AppendDecodedBase64(piece, data)) {
          status = base::Fail(base::Error("invalid base64 data in stream"));
          break;
        }
      } else {
        data += piece;
      }
    }
    // Checked after the data was appended, because the last reply may carry both a piece and the
    // end mark.
    auto eof = r.find("eof");
    if (eof != r.end() && eof->is_boolean() && eof->get<bool>()) break;
    // A reply with neither data nor an end mark would otherwise let the loop go on without
    // progress. An empty data string is accepted and read past.
    if (text == r.end()) {
      status = base::Fail(base::Error("stream read returned no data"));
      break;
    }
  }
  // The handle is released whatever happened; a failure to close it is not
  // worth losing the document over.
  if (!broken()) Forget(Send("IO.close", {{"handle", handle}}, session_id));
  // What was read before a failure is not returned, so a caller never gets a cut-off document as a
  // success.
  if (!status) return base::Fail(status.error());
  return data;
}

// Appends the decoded bytes and returns false on malformed text; bytes of the groups before the
// bad one then stay in `out`.
bool AppendDecodedBase64(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return false;
  // Reserving the exact size on every chunk of a stream would reallocate
  // each time (quadratic); only a first chunk is sized up front.
  if (out.empty()) out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only in the last group. Anywhere else "=" has no value and is refused.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded places count as zero bits. "TWE=" has the values 19, 22, 4 and one pad, which make
      // the bytes 0x4D and 0x61, "Ma"; the third byte is left out.
      int v = k >= 4 - pad ? 0 : value(text[i + k]);
      if (v < 0) return false;
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

// Empty text decodes to an empty string, which is distinct from the empty optional that malformed
// text gives.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  if (!AppendDecodedBase64(text, out)) return std::nullopt;
  return out;
}

}  // namespace quillet::compilers
