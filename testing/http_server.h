// A loopback HTTP server for tests that play a remote peer (GitHub, a model
// provider). It listens on 127.0.0.1 on a port the system picks, answers on
// a thread of its own and stops when destroyed.
//
//   testing::HttpServer server;
//   server.Get("/repos/o/r/releases/latest", [](const auto&, auto& res) {
//     res.set_content(R"({"tag_name":"v1.0.0"})", "application/json");
//   });
//   ScopedEnv api("QUILLET_GITHUB_API_URL", server.url());
//
// Routes match the request path exactly and may be added or replaced at any
// time, also while the server runs. A request no route matches is answered
// with 404. Every request is recorded, so a test can check what was asked
// (or that nothing was).
#ifndef QUILLET_TESTING_HTTP_SERVER_H_
#define QUILLET_TESTING_HTTP_SERVER_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace quillet::testing {

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct RecordedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const;
  int port() const { return port_; }

  // Registers (or replaces) the handler of one method and path.
  void Route(std::string method, std::string path, Handler handler);
  void Get(std::string path, Handler handler) { Route("GET", std::move(path), std::move(handler)); }
  void Post(std::string path, Handler handler) { Route("POST", std::move(path), std::move(handler)); }

  // Shorthands: a fixed answer, and a redirect to `location` (a path on this
  // server or a full address) with the given status.
  void Serve(std::string path, int status, std::string body,
             std::string content_type = "application/octet-stream");
  void Redirect(std::string path, std::string location, int status = 302);

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // How many requests asked for `path` (any method).
  size_t CountRequests(std::string_view path) const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_HTTP_SERVER_H_
