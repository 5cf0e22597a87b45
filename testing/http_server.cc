/*
 * Sends requests of five HTTP methods through one catch-all handler, dispatch, which records them
 * and looks up the answer in a map of its own. That is why routes can change while the server
 * runs. The constructor binds the port, starts the accept thread and returns once it is running;
 * the destructor undoes this in reverse. The mutex guards the routes and the recorded requests,
 * which the test and the server's threads share.
 */
#include "testing/http_server.h"

#include <cstdlib>
#include <cstdio>

namespace quillet::testing {

HttpServer::HttpServer() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);
  // Binding apart from listening makes the port known before the thread starts, so url() is valid
  // once the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) {
    std::fprintf(stderr, "HttpServer: cannot bind a loopback port\n");
    std::abort();
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the accept loop has started; waiting for it
  // here makes the destructor safe however soon it runs.
  while (!server_.is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  // stop() makes listen_after_bind return, which lets the join finish before the members the
  // thread uses are destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::Serve(std::string path, int status, std::string body, std::string content_type) {
  // The closure owns the body and type, and copies them into each response, so the route can
  // answer repeatedly.
  Get(std::move(path), [status, body = std::move(body), content_type = std::move(content_type)](
                           const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  });
}

void HttpServer::Redirect(std::string path, std::string location, int status) {
  Get(std::move(path), [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
}

std::vector<HttpServer::RecordedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy made under the lock, so the caller can walk it while further requests arrive.
  return requests_;
}

size_t HttpServer::CountRequests(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

void HttpServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the lookup, so requests that end in a 404 are kept too.
    requests_.push_back(RecordedRequest{req.method, req.path, req.headers, req.body});
    auto it = routes_.find({req.method, req.path});
    // The handler is copied out and called after the lock is released. It may therefore call Route
    // or requests() itself without a deadlock, and a slow one does not hold up other requests.
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain");
    return;
  }
  handler(req, res);
}

}  // namespace quillet::testing
