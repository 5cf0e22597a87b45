#include "src/compilers/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/compilers/process.h"

namespace quillet::compilers {

namespace {

using nlohmann::json;

// Milliseconds to hand poll(2) for a deadline, rounded up so that a wakeup
// never comes before the deadline; -1 waits without end.
int pollTimeout(std::optional<DevToolsConnection::Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = *deadline - DevToolsConnection::Clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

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

}  // namespace

DevToolsConnection::DevToolsConnection(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

DevToolsConnection::~DevToolsConnection() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error DevToolsConnection::fail(base::Error err) {
  if (!broken_) broken_ = err;
  return *broken_;
}

int64_t DevToolsConnection::Send(std::string_view method, json params, std::string_view session_id) {
  int64_t id = next_id_++;
  json message = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = std::string(session_id);
  // Invalid UTF-8 in a document must not abort the conversion; it reaches
  // the browser as U+FFFD, which is what the browser would show for it anyway.
  out_ += message.dump(-1, ' ', false, json::error_handler_t::replace);
  out_.push_back('\0');
  return id;
}

base::Status DevToolsConnection::dispatch(std::string_view text) {
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return base::Fail(base::Error("invalid message from the browser"));
  }
  try {
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      int64_t key = id->get<int64_t>();
      if (auto error = message.find("error"); error != message.end() && error->is_object()) {
        responses_.insert_or_assign(key, base::Fail(protocolError(*error)));
      } else if (auto result = message.find("result"); result != message.end()) {
        responses_.insert_or_assign(key, std::move(*result));
      } else {
        responses_.insert_or_assign(key, json::object());
      }
    } else if (message.contains("method") && on_event_) {
      on_event_(message);
    }
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("invalid message from the browser: {}", e.what()));
  }
  return {};
}

base::Result<bool> DevToolsConnection::Pump(std::optional<Clock::time_point> deadline) {
  if (broken_) return base::Fail(*broken_);
  char buf[1 << 16];
  for (;;) {
    struct pollfd pfd = {fd_, static_cast<short>(POLLIN | (out_pos_ < out_.size() ? POLLOUT : 0)), 0};
    int n = ::poll(&pfd, 1, pollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(fail(SysError("poll", "devtools pipe", errno)));
    }
    if (n == 0) return false;

    if (pfd.revents & POLLOUT) {
      ssize_t w = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        return base::Fail(fail(SysError("write", "devtools pipe", errno)));
      }
      if (w > 0) out_pos_ += static_cast<size_t>(w);
      if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
      }
    }
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r == 0) return base::Fail(fail(base::Error("the browser closed the DevTools pipe")));
      if (r < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return base::Fail(fail(SysError("read", "devtools pipe", errno)));
      }
      size_t scanned = in_.size();
      in_.append(buf, static_cast<size_t>(r));
      bool got_message = false;
      size_t start = 0;
      for (size_t nul; (nul = in_.find('\0', scanned)) != std::string::npos; scanned = nul + 1) {
        if (auto ok = dispatch(std::string_view(in_).substr(start, nul - start)); !ok) {
          return base::Fail(fail(ok.error()));
        }
        start = nul + 1;
        got_message = true;
      }
      in_.erase(0, start);
      if (got_message) return true;
    }
  }
}

std::optional<base::Result<json>> DevToolsConnection::TakeResponse(int64_t id) {
  auto it = responses_.find(id);
  if (it == responses_.end()) return std::nullopt;
  base::Result<json> response = std::move(it->second);
  responses_.erase(it);
  return response;
}

base::Result<json> DevToolsConnection::Await(int64_t id) {
  for (;;) {
    if (auto response = TakeResponse(id)) return std::move(*response);
    if (auto pumped = Pump(std::nullopt); !pumped) return base::Fail(pumped.error());
  }
}

base::Result<json> DevToolsConnection::Call(std::string_view method, json params,
                                            std::string_view session_id) {
  return Await(Send(method, std::move(params), session_id));
}

base::Result<std::string> DevToolsConnection::ReadStream(const std::string& handle,
                                                         std::string_view session_id) {
  std::string data;
  base::Status status;
  for (;;) {
    auto chunk = Call("IO.read", {{"handle", handle}, {"size", 1 << 20}}, session_id);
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
        auto bytes = DecodeBase64(piece);
        if (!bytes) {
          status = base::Fail(base::Error("invalid base64 data in stream"));
          break;
        }
        data += *bytes;
      } else {
        data += piece;
      }
    }
    auto eof = r.find("eof");
    if (eof != r.end() && eof->is_boolean() && eof->get<bool>()) break;
    if (text == r.end()) {
      status = base::Fail(base::Error("stream read returned no data"));
      break;
    }
  }
  // The handle is released whatever happened; a failure to close it is not
  // worth losing the document over.
  if (!broken()) Send("IO.close", {{"handle", handle}}, session_id);
  if (!status) return base::Fail(status.error());
  return data;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : value(text[i + k]);
      if (v < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

}  // namespace quillet::compilers
