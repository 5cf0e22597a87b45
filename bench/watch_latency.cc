// How long an edit takes to show, measured on the built program from outside:
//
//   watch_latency generate QUILLET RESUME TEMPLATE [RUNS]
//     runs `quillet generate <copy of RESUME> --watch -t TEMPLATE` and, for each
//     run, saves the copy (a new file renamed over it, as editors save) and
//     times until every file of the render is in place (its JSON line);
//   watch_latency preview QUILLET RESUME TEMPLATE [RUNS]
//     runs `quillet preview <copy> -t TEMPLATE`, follows the page's event stream
//     and times from the save until the page has the new document (the event
//     and then the document itself fetched; for a template without an HTML
//     view, the PDF).
//
// The first render is left out (the process and the browser start); each
// figure is one save. Prints every run, then min/median/max in milliseconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The resume with run `n` marked in its summary, saved by a rename.
void saveEdited(const std::string& original, const std::string& path, int n) {
  std::string text = original;
  size_t at = text.find("\"summary\": \"");
  if (at != std::string::npos) text.insert(at + 12, "Edit " + std::to_string(n) + ". ");
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, path);
}

class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  std::string NextLine() {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return "";
      char b[65536];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

void report(const char* what, std::vector<double> ms) {
  for (size_t i = 0; i < ms.size(); ++i) std::printf("  run %zu: %.1f ms\n", i + 1, ms[i]);
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  std::printf("%s: min %.1f ms, median %.1f ms, max %.1f ms over %zu saves\n", what, ms.front(), ms[ms.size() / 2],
              ms.back(), ms.size());
}

int runGenerate(const std::string& quillet, const std::string& resume, const std::string& original,
                const std::string& tmpl, const std::string& out, int runs) {
  Child q({quillet, "generate", resume, "--watch", "-t", tmpl, "-o", out});
  std::string first = q.NextLine();
  if (first.find("\"results\"") == std::string::npos) {
    std::fprintf(stderr, "first render failed: %s\n", first.c_str());
    return 1;
  }
  std::vector<double> ms;
  for (int i = 1; i <= runs; ++i) {
    // Let the editor's save land on a quiet watch, as a person's would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    saveEdited(original, resume, i);
    std::string line = q.NextLine();
    auto t1 = Clock::now();
    if (line.find("\"results\"") == std::string::npos) {
      std::fprintf(stderr, "render %d failed: %s\n", i, line.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  report(("save to file in place, " + tmpl).c_str(), ms);
  return 0;
}

int runPreview(const std::string& quillet, const std::string& resume, const std::string& original,
               const std::string& tmpl, int runs) {
  Child q({quillet, "preview", resume, "-t", tmpl});
  std::string url = q.NextLine();
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "preview did not start: %s\n", url.c_str());
    return 1;
  }
  int port = std::atoi(url.c_str() + prefix.size());
  httplib::Client page("127.0.0.1", port);
  auto html_view = page.Get("/document.html");
  const bool html = html_view && html_view->status == 200;
  const std::string document = html ? "/document.html" : "/document.pdf";
  const std::string key = html ? "\"html\":" : "\"pdf\":";

  std::mutex mu;
  std::condition_variable cv;
  std::string events;
  httplib::Client stream("127.0.0.1", port);
  std::thread reader([&] {
    stream.Get("/events", [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      events.append(data, n);
      cv.notify_all();
      return true;
    });
  });
  // The version the page would show next: one more than the last event's.
  auto versionSeen = [&]() {
    size_t at = events.rfind(key);
    return at == std::string::npos ? 0 : std::atoi(events.c_str() + at + key.size());
  };
  std::vector<double> ms;
  int shown = 0;
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return versionSeen() > 0; });
    shown = versionSeen();
  }
  for (int i = 1; i <= runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    saveEdited(original, resume, i);
    {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return versionSeen() > shown; })) {
        std::fprintf(stderr, "no render event after save %d\n", i);
        break;
      }
      shown = versionSeen();
    }
    auto doc = page.Get(document.c_str());
    auto t1 = Clock::now();
    if (!doc || doc->status != 200) {
      std::fprintf(stderr, "document not served after save %d\n", i);
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  stream.stop();
  reader.join();
  report(("save to page, " + tmpl + (html ? " (HTML view)" : " (PDF view)")).c_str(), ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s generate|preview QUILLET RESUME TEMPLATE [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string quillet = fs::absolute(argv[2]).string();
  const std::string original = readAll(argv[3]);
  const std::string tmpl = argv[4];
  const int runs = argc > 5 ? std::atoi(argv[5]) : 10;

  char pattern[] = "/tmp/watch-latency-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string resume = dir + "/resume.json";
  {
    std::ofstream out(resume, std::ios::binary);
    out << original;
  }
  int rc = mode == "generate" ? runGenerate(quillet, resume, original, tmpl, dir + "/out", runs)
                              : runPreview(quillet, resume, original, tmpl, runs);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
