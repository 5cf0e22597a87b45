#include "src/compilers/html_to_pdf.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "src/compilers/browser.h"
#include "src/compilers/devtools.h"
#include "src/compilers/files.h"
#include "src/utils/paths.h"

namespace quillet::compilers {

namespace {

using nlohmann::json;
using Clock = DevToolsConnection::Clock;

// The isolated world in which the settle script runs, out of reach of the
// page's own scripts, and the binding through which it reports DOM changes.
constexpr char kSettleWorld[] = "quillet-settle";
constexpr char kDomBinding[] = "quilletDomChanged";

// Reports "ready" once the observer watches the document and "change" on
// every batch of mutations; resolves when the window's load event has fired.
constexpr char kSettleScript[] = R"JS((() => {
  const notify = globalThis.quilletDomChanged;
  new MutationObserver(() => notify("change")).observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true,
  });
  notify("ready");
  return new Promise((resolve) => {
    if (document.readyState === "complete") {
      resolve(true);
    } else {
      window.addEventListener("load", () => resolve(true), { once: true });
    }
  });
})())JS";

std::string stringField(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// One attached page and what the stability wait follows: requests in flight
// and the time of the last DOM change.
class Page {
 public:
  explicit Page(DevToolsConnection& devtools) : devtools_(devtools) {
    devtools_.SetEventHandler([this](const json& event) { onEvent(event); });
  }
  ~Page() { devtools_.SetEventHandler(nullptr); }

  // Opens a blank page, attaches to it and prepares it: the domains the wait
  // follows, the emulated device, and the main frame's id.
  base::Status Open(const std::string& user_agent) {
    auto target = devtools_.Call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return base::Fail(target.error());
    std::string target_id = stringField(*target, "targetId");
    if (target_id.empty()) return base::Fail(base::Error("no target id in the browser's reply"));
    auto attached =
        devtools_.Call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
    if (!attached) return base::Fail(attached.error());
    session_ = stringField(*attached, "sessionId");
    if (session_.empty()) return base::Fail(base::Error("no session id in the browser's reply"));

    // Sent together; the browser answers them in order.
    json device = {{"width", 1280},
                   {"height", 800},
                   {"deviceScaleFactor", 1},
                   {"mobile", false},
                   {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 0}}}};
    json language = {{"userAgent", user_agent}, {"acceptLanguage", "en"}};
    int64_t ids[] = {
        devtools_.Send("Page.enable", json::object(), session_),
        devtools_.Send("Network.enable", json::object(), session_),
        devtools_.Send("Runtime.enable", json::object(), session_),
        devtools_.Send("Runtime.addBinding",
                       {{"name", kDomBinding}, {"executionContextName", kSettleWorld}}, session_),
        devtools_.Send("Emulation.setDeviceMetricsOverride", device, session_),
        devtools_.Send("Emulation.setUserAgentOverride", language, session_),
    };
    int64_t tree_id = devtools_.Send("Page.getFrameTree", json::object(), session_);
    base::Status status;
    for (int64_t id : ids) {
      auto reply = devtools_.Await(id);
      if (!reply && status) status = base::Fail(reply.error());
    }
    auto tree = devtools_.Await(tree_id);
    if (!status) return status;
    if (!tree) return base::Fail(tree.error());
    const json& root = *tree;
    if (root.is_object() && root.contains("frameTree") && root.at("frameTree").is_object() &&
        root.at("frameTree").contains("frame")) {
      frame_id_ = stringField(root.at("frameTree").at("frame"), "id");
    }
    if (frame_id_.empty()) return base::Fail(base::Error("no main frame in the page"));
    return {};
  }

  base::Status SetContent(std::string_view html) {
    auto set = devtools_.Call("Page.setDocumentContent",
                              {{"frameId", frame_id_}, {"html", std::string(html)}}, session_);
    if (!set) return base::Fail(set.error());
    return {};
  }

  // Returns once three waits have all finished: the window's load event, a
  // quiet period without requests in flight, and a quiet period without DOM
  // changes. Every quiet period restarts on the event that breaks it; no
  // overall deadline.
  base::Status WaitStable() {
    auto world = devtools_.Call("Page.createIsolatedWorld",
                                {{"frameId", frame_id_}, {"worldName", kSettleWorld}}, session_);
    if (!world) return base::Fail(world.error());
    auto context = world->find("executionContextId");
    if (context == world->end() || !context->is_number_integer()) {
      return base::Fail(base::Error("no execution context for the settle script"));
    }
    const Clock::time_point start = Clock::now();
    network_changed_ = std::max(network_changed_, start);
    int64_t load_id = devtools_.Send("Runtime.evaluate",
                                     {{"expression", kSettleScript},
                                      {"contextId", *context},
                                      {"awaitPromise", true},
                                      {"returnByValue", true}},
                                     session_);
    bool loaded = false, network_quiet = false, dom_quiet = false;
    for (;;) {
      if (!loaded) {
        if (auto reply = devtools_.TakeResponse(load_id)) {
          if (!*reply) return base::Fail(reply->error());
          if (auto details = (*reply)->find("exceptionDetails"); details != (*reply)->end()) {
            std::string text = stringField(*details, "text");
            if (details->is_object() && details->contains("exception")) {
              std::string description = stringField(details->at("exception"), "description");
              if (!description.empty()) text = description;
            }
            return base::Fail(base::Errorf("settle script failed: {}", text));
          }
          loaded = true;
        }
      }
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> deadline;
      auto track = [&](bool& done, bool running, Clock::time_point since) {
        if (done || !running) return;
        if (now >= since + kPageQuietPeriod) {
          done = true;
        } else if (!deadline || since + kPageQuietPeriod < *deadline) {
          deadline = since + kPageQuietPeriod;
        }
      };
      track(network_quiet, in_flight_.empty(), network_changed_);
      track(dom_quiet, observing_, dom_changed_);
      if (loaded && network_quiet && dom_quiet) return {};
      if (auto pumped = devtools_.Pump(deadline); !pumped) return base::Fail(pumped.error());
    }
  }

  base::Result<std::string> Print() {
    auto printed = devtools_.Call("Page.printToPDF",
                                  {{"printBackground", true},
                                   {"preferCSSPageSize", true},
                                   {"transferMode", "ReturnAsStream"}},
                                  session_);
    if (!printed) return base::Fail(printed.error());
    std::string stream = stringField(*printed, "stream");
    if (stream.empty()) return base::Fail(base::Error("the browser returned no stream"));
    return stream;
  }

  const std::string& session() const { return session_; }

 private:
  void onEvent(const json& event) {
    if (stringField(event, "sessionId") != session_) return;
    const std::string method = stringField(event, "method");
    static const json kNoParams = json::object();
    auto found = event.find("params");
    const json& params = found != event.end() ? *found : kNoParams;
    if (method == "Network.requestWillBeSent") {
      in_flight_.insert(stringField(params, "requestId"));
      network_changed_ = Clock::now();
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
      in_flight_.erase(stringField(params, "requestId"));
      network_changed_ = Clock::now();
    } else if (method == "Runtime.bindingCalled" && stringField(params, "name") == kDomBinding) {
      if (stringField(params, "payload") == "ready") observing_ = true;
      dom_changed_ = Clock::now();
    }
  }

  DevToolsConnection& devtools_;
  std::string session_;
  std::string frame_id_;
  std::set<std::string> in_flight_;
  Clock::time_point network_changed_{};
  bool observing_ = false;
  Clock::time_point dom_changed_{};
};

}  // namespace

bool browserSandboxDisabled(const char* ci_env, bool running_as_root) {
  return (ci_env != nullptr && *ci_env != '\0') || running_as_root;
}

base::Result<std::string> HTMLToPDFCompiler::CompileToBytes(std::string_view html) const {
  auto location = FindBrowser();
  if (!location) return base::Fail(base::Wrap(location.error(), "failed to launch browser"));
  if (location->from_override) {
    logger_.Info("Using browser from QUILLET_BROWSER", {{"path", location->path}});
  }
  BrowserOptions options;
  options.executable = location->path;
  const char* ci = std::getenv("CI");
  const bool root = ::geteuid() == 0;
  options.no_sandbox = browserSandboxDisabled(ci, root);
  if (root && !browserSandboxDisabled(ci, false)) {
    logger_.Warn("Running as root: starting the browser without its sandbox");
  }

  auto browser = Browser::Launch(options);
  if (!browser) return base::Fail(base::Wrap(browser.error(), "failed to launch browser"));
  // From here on the browser is closed when this call returns, on every path.
  const auto& version = (*browser)->version();
  if (!version) return base::Fail(base::Wrap(version.error(), "failed to connect to browser"));

  DevToolsConnection& devtools = (*browser)->devtools();
  Page page(devtools);
  if (auto opened = page.Open(stringField(*version, "userAgent")); !opened) {
    return base::Fail(base::Wrap(opened.error(), "failed to create page"));
  }
  if (auto set = page.SetContent(html); !set) {
    return base::Fail(base::Wrap(set.error(), "failed to set page content"));
  }
  if (auto settled = page.WaitStable(); !settled) {
    logger_.Warn(fmt::format("Page stability wait timed out, proceeding anyway: {}",
                             settled.error().message()));
  }
  auto stream = page.Print();
  if (!stream) return base::Fail(base::Wrap(stream.error(), "failed to generate PDF"));
  auto pdf = devtools.ReadStream(*stream, page.session());
  if (!pdf) return base::Fail(base::Wrap(pdf.error(), "failed to read PDF bytes"));
  return std::move(*pdf);
}

base::Status HTMLToPDFCompiler::Compile(std::string_view html, const std::string& output_path) const {
  auto pdf = CompileToBytes(html);
  if (!pdf) return base::Fail(pdf.error());
  std::string parent = std::filesystem::path(output_path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = utils::EnsureDir(parent); !made) {
      return base::Fail(base::Wrap(made.error(), "failed to create output directory"));
    }
  }
  if (auto written = WriteFile(output_path, *pdf, 0644); !written) {
    return base::Fail(base::Wrap(written.error(), "failed to write PDF"));
  }
  logger_.Info(fmt::format("Successfully converted HTML to PDF: {}", output_path));
  return {};
}

}  // namespace quillet::compilers
