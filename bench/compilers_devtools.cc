// Our side of a conversion's content transfer, against a peer on the other
// end of the pipe that answers at once: sending a document of N bytes to the
// browser, and reading a PDF of N bytes back as a stream of base64 chunks.
// Both must grow linearly with N (compare the bytes_per_second of the sizes);
// what a large document costs beyond this is the browser's.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "src/compilers/devtools.h"

namespace {

using nlohmann::json;
using quillet::compilers::DevToolsConnection;

// Answers every command: IO.read with 1 MiB chunks of a stream of `pdf_size`
// bytes ("A" encoded), anything else with an empty result.
void peer(int fd, size_t pdf_size) {
  std::string in, out;
  std::string chunk(1 << 16, '\0');
  size_t sent = 0;
  for (;;) {
    ssize_t r = ::read(fd, chunk.data(), chunk.size());
    if (r <= 0) return;
    size_t scanned = in.size();
    in.append(chunk.data(), static_cast<size_t>(r));
    size_t start = 0;
    for (size_t nul; (nul = in.find('\0', scanned)) != std::string::npos; scanned = start = nul + 1) {
      json command = json::parse(std::string_view(in).substr(start, nul - start));
      json reply = {{"id", command["id"]}, {"result", json::object()}};
      if (command["method"] == "IO.read") {
        size_t n = std::min<size_t>(3 << 18, pdf_size - sent);  // 768 KiB of bytes, 1 MiB of base64
        sent += n;
        reply["result"] = {{"base64Encoded", true}, {"data", std::string(n / 3 * 4, 'Q')}, {"eof", sent == pdf_size}};
        if (sent == pdf_size) sent = 0;
      }
      out = reply.dump();
      out.push_back('\0');
      for (size_t done = 0; done < out.size();) {
        ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
      }
    }
    in.erase(0, start);
  }
}

struct Pair {
  explicit Pair(size_t pdf_size) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    answering = std::thread(peer, fds[1], pdf_size);
    peer_fd = fds[1];
    connection = std::make_unique<DevToolsConnection>(fds[0]);
  }
  ~Pair() {
    connection.reset();  // closes our end; the peer sees the end and returns
    answering.join();
    ::close(peer_fd);
  }
  std::unique_ptr<DevToolsConnection> connection;
  std::thread answering;
  int peer_fd;
};

void BM_SendDocument(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Pair pair(3);
  std::string html(size, 'x');
  for (auto _ : state) {
    auto done = pair.connection->Call("Page.setDocumentContent", {{"frameId", "F"}, {"html", html}}, "S");
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SendDocument)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadStream(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Pair pair(size);
  for (auto _ : state) {
    auto pdf = pair.connection->ReadStream("H", "S");
    if (!pdf || pdf->size() != size) state.SkipWithError("short stream");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadStream)->RangeMultiplier(4)->Arg(3 << 18)->Arg(3 << 20)->Arg(3 << 22)->Arg(3 << 24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
