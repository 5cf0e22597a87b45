#include "orvane/agent/provider/testing/loopback_server.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <httplib.h>
#include <csignal>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

// The packaged server library is not built with ThreadSanitizer, so what it
// does inside itself between its worker threads (locks and atomics in its
// own compiled code) is invisible to the sanitizer and reported as races
// when two requests are served at once. Reports raised by that library's
// own calls are suppressed; everything the adapters and these helpers do stays
// checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

namespace orvane::agent::provider::testing {

Reply& Reply::Write(std::string data) {
  steps.push_back({Step::kWrite, std::move(data), nullptr, nullptr});
  return *this;
}

Reply& Reply::WaitFor(std::shared_ptr<Gate> gate, std::shared_ptr<Gate> reached) {
  steps.push_back({Step::kWait, {}, std::move(gate), std::move(reached)});
  return *this;
}

Reply& Reply::Cut() {
  steps.push_back({Step::kCut, {}, nullptr, nullptr});
  return *this;
}

Reply Reply::Body(int status, std::string content_type, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.streamed = false;
  r.Write(std::move(body));
  return r;
}

namespace {

// The packaged server library shares a buffer between threads when it
// writes chunked bodies; concurrent streamed replies take turns writing.
std::mutex g_chunk_write_mu;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::vector<RecordedRequest> requests;
  std::vector<std::shared_ptr<Gate>> gates;  // released on shutdown
  base::Signal listen_returned;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  // The server library writes with plain send(): a write to a client that has
  // gone away (a cancelled stream) must fail instead of killing the test.
  std::signal(SIGPIPE, SIG_IGN);
  Impl* impl = impl_.get();
  auto serve = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(lower(k), v);
    rec.body = req.body;
    rec.json = types::JSON::parse(req.body, nullptr, false);
    if (rec.json.is_discarded()) rec.json = nullptr;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->requests.push_back(rec);
      auto it = impl->handlers.find(req.path);
      if (it != impl->handlers.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain");
      return;
    }
    Reply reply = handler(rec);
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      for (const auto& step : reply.steps) {
        if (step.gate) impl->gates.push_back(step.gate);
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.streamed) {
      std::string body;
      for (const auto& step : reply.steps) body += step.data;
      res.set_content(body, reply.content_type.c_str());
      return;
    }
    auto steps = std::make_shared<std::vector<Reply::Step>>(std::move(reply.steps));
    res.set_chunked_content_provider(
        reply.content_type, [steps](std::size_t, httplib::DataSink& sink) {
          for (const auto& step : *steps) {
            switch (step.kind) {
              case Reply::Step::kWrite:
                if (!step.data.empty()) {
                  std::lock_guard<std::mutex> lock(g_chunk_write_mu);
                  if (!sink.write(step.data.data(), step.data.size())) return false;
                }
                break;
              case Reply::Step::kWait:
                if (step.reached) step.reached->Release();
                step.gate->Wait();
                break;
              case Reply::Step::kCut:
                return false;  // the connection is closed mid-body
            }
          }
          std::lock_guard<std::mutex> lock(g_chunk_write_mu);
          sink.done();
          return true;
        });
  };
  impl->server.Post(".*", serve);
  impl->server.Get(".*", serve);
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "loopback server cannot bind";
    return;
  }
  impl->thread = std::thread([impl] {
    impl->server.listen_after_bind();
    impl->listen_returned.Raise();
  });
  // stop() only takes effect once the server runs: wait for that, so that a
  // server destroyed at once still shuts down.
  while (!impl->server.is_running() && !impl->listen_returned.Raised()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& g : impl_->gates) g->Release();
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handlers[path] = std::move(handler);
}

void LoopbackServer::Handle(const std::string& path, Reply reply) {
  Handle(path, [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

RecordedRequest LoopbackServer::OnlyRequest() const {
  auto reqs = Requests();
  EXPECT_EQ(reqs.size(), 1u) << "the server received " << reqs.size() << " requests";
  return reqs.empty() ? RecordedRequest{} : reqs.front();
}

std::string RefusingURL() {
  // Bind a port and let it go again: nothing listens there afterwards.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace orvane::agent::provider::testing
