#include "src/compilers/html_to_pdf.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "src/base/file_system.h"
#include "src/compilers/browser.h"
#include "src/compilers/devtools.h"
#include "src/compilers/process.h"
#include "src/utils/paths.h"

namespace quillet::compilers {

namespace {

using nlohmann::json;
using Clock = DevToolsConnection::Clock;

// The isolated world in which the settle script runs, out of reach of the
// page's own scripts, and the binding through which it reports DOM changes.
constexpr char kSettleWorld[] = "quillet-settle";
constexpr char kDomBinding[] = "quilletDomChanged";
// The world in which a document is tested for scripts before a page that
// printed another takes it.
constexpr char kCheckWorld[] = "quillet-check";

// Whether a document can change itself or run code: a script element, an
// event-handler attribute, a javascript: URL, an embedded document (whose
// content is not this one's) or a meta refresh. The same test decides the
// settle wait and whether a page may be used again (see PrintPage).
constexpr char kScriptedTest[] = R"JS(
  const scripted = (doc) => {
    if (doc.querySelector(
            "script, iframe, frame, object, embed, portal, meta[http-equiv='refresh' i]")) {
      return true;
    }
    for (const element of doc.getElementsByTagName("*")) {
      for (const attribute of element.attributes) {
        if (/^on/i.test(attribute.name)) return true;
        if (/^[\s\u0000-\u001f]*j[\s]*a[\s]*v[\s]*a[\s]*s[\s]*c[\s]*r[\s]*i[\s]*p[\s]*t[\s]*:/i.test(
                attribute.value)) {
          return true;
        }
      }
    }
    return false;
  };
)JS";

// Reports "ready" once the observer watches the document and "change" on
// every batch of mutations; once the window's load event has fired, resolves
// to "scripted" for a document that can still change itself (see
// kScriptedTest), else, once its fonts are ready, to "static" (the
// observer then stopped).
constexpr char kSettleScriptStart[] = R"JS((() => {
  const notify = globalThis.quilletDomChanged;
  const observer = new MutationObserver(() => notify("change"));
  observer.observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true,
  });
  notify("ready");)JS";
constexpr char kSettleScriptEnd[] = R"JS(
  const loaded = new Promise((resolve) => {
    if (document.readyState === "complete") {
      resolve();
    } else {
      window.addEventListener("load", () => resolve(), { once: true });
    }
  });
  // Laying the page out first makes it ask for every font it uses, so that
  // the fonts' promise covers them.
  return loaded.then(() => {
    if (scripted(document)) return "scripted";
    // Nothing can change a static document any more; an observer left
    // would watch the next document set in the same page as well.
    observer.disconnect();
    void document.documentElement.getBoundingClientRect();
    return document.fonts.ready.then(() => "static");
  });
})())JS";

// The same test on a document that is only parsed, never loaded: a parsed
// document runs no script and fetches nothing. True when the HTML passed
// as the argument is free of scripts.
constexpr char kScriptFreeStart[] = "function (html) {";
constexpr char kScriptFreeEnd[] = R"JS(
  return !scripted(new DOMParser().parseFromString(html, "text/html"));
})JS";

const std::string& settleScript() {
  static const std::string script = std::string(kSettleScriptStart) + kScriptedTest + kSettleScriptEnd;
  return script;
}

const std::string& scriptFreeFunction() {
  static const std::string function = std::string(kScriptFreeStart) + kScriptedTest + kScriptFreeEnd;
  return function;
}

// The URLs a page may load: the ones whose content is in the address itself.
bool isEmbedded(std::string_view url) {
  auto scheme = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return scheme("data:") || scheme("about:");
}

}  // namespace

bool AllowedNetworkURL(std::string_view url, const std::vector<std::string>& hosts) {
  constexpr std::string_view kScheme = "https://";
  if (hosts.empty() || url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // A user name or password before the host is how an address hides its
  // real host behind an allowed one.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (authority.substr(colon + 1) != "443") return false;
    host = authority.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string lower;
  for (char c : host) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return std::find(hosts.begin(), hosts.end(), lower) != hosts.end();
}

namespace {

// A loopback port that refuses every connection: bound for the life of the
// process, so that nothing else can take it, and never listening. 0 when no
// port could be bound.
int refusingPort() {
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      return 0;
    }
    return static_cast<int>(ntohs(addr.sin_port));  // the descriptor stays open on purpose
  }();
  return port;
}

// How long disposing of a page's context may take before it is left to the
// browser's end.
constexpr std::chrono::milliseconds kDisposeGrace{5000};

// What a page that does not load within its limit fails with; the other
// stability failures only warn.
const base::Error ErrPageLoadTimeout = base::Error::Sentinel("page load timed out");

std::string stringField(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A command's error, with a deadline that passed named as the limit it was.
base::Error limitError(const base::Error& err, std::string_view what, std::chrono::milliseconds limit,
                       std::string_view limit_name) {
  if (!base::Is(err, ErrDevToolsTimeout)) return err;
  return base::Errorf("{} within {} (the {} limit)", what, FormatLimit(limit), limit_name);
}

}  // namespace

// One page in a browser context of its own, and what the stability wait
// follows: requests in flight and the time of the last DOM change. The
// context (and the page with it) is disposed of when the PrintPage goes.
//
// A page that printed a script-free document may print the next one (see
// SharedBrowser): Begin readies it for another conversion, Empty replaces
// its document with an empty one once the PDF is read.
class PrintPage {
 public:
  // A page that may reach `allowed_hosts` (see AllowedNetworkURL) has
  // them for its context's whole life.
  PrintPage(DevToolsConnection& devtools, const base::Timeouts& timeouts, std::vector<std::string> allowed_hosts = {})
      : devtools_(devtools), timeouts_(timeouts), allowed_hosts_(std::move(allowed_hosts)) {}
  ~PrintPage() {
    if (!session_.empty()) devtools_.Unsubscribe(session_);
    if (!context_id_.empty() && !devtools_.broken() && !abandoned_) {
      auto disposed = devtools_.Call("Target.disposeBrowserContext", {{"browserContextId", context_id_}}, {},
                                     Clock::now() + kDisposeGrace);
      (void)disposed;  // a context left behind goes with the browser
    }
  }
  PrintPage(const PrintPage&) = delete;
  PrintPage& operator=(const PrintPage&) = delete;

  // Starts a conversion: `stop` ends its waits, and nothing the page
  // followed for an earlier document (its events, requests, DOM changes)
  // counts for this one.
  void Begin(std::stop_token stop) {
    stop_ = std::move(stop);
    if (!session_.empty()) (void)devtools_.TakeEvents(session_);
    in_flight_.clear();
    network_changed_ = {};
    observing_ = false;
    dom_changed_ = {};
    print_deadline_ = {};
    is_static_ = false;
    ++uses_;
  }

  // How many conversions the page has begun.
  int uses() const { return uses_; }
  // Whether the last document the page settled on was script-free.
  bool settledStatic() const { return is_static_; }
  // The browser is going away with the page: no disposal to wait for.
  void Abandon() { abandoned_ = true; }

  // Opens a blank page in a new context, attaches to it and prepares it: the
  // domains the wait follows, the emulated device, and the main frame's id.
  base::Status Open(const std::string& user_agent, Clock::time_point deadline) {
    // Whatever connection the browser would still open for the page (a
    // preconnect to an origin the page names, a WebSocket) goes to a proxy
    // that refuses it, loopback addresses included.
    // A template's declared hosts are reached directly.
    json context_options = {{"disposeOnDetach", true}};
    if (int port = refusingPort(); port > 0) {
      std::string bypass = "<-loopback>";
      for (const std::string& host : allowed_hosts_) bypass += ";" + host;
      context_options["proxyServer"] = fmt::format("http://127.0.0.1:{}", port);
      context_options["proxyBypassList"] = bypass;
    }
    auto context = devtools_.Call("Target.createBrowserContext", context_options, {}, deadline, stop_);
    if (!context) return base::Fail(loadLimit(context.error()));
    context_id_ = stringField(*context, "browserContextId");
    if (context_id_.empty()) return base::Fail(base::Error("no browser context id in the browser's reply"));
    auto target = devtools_.Call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_id_}},
                                 {}, deadline, stop_);
    if (!target) return base::Fail(loadLimit(target.error()));
    std::string target_id = stringField(*target, "targetId");
    if (target_id.empty()) return base::Fail(base::Error("no target id in the browser's reply"));
    auto attached =
        devtools_.Call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, {}, deadline, stop_);
    if (!attached) return base::Fail(loadLimit(attached.error()));
    session_ = stringField(*attached, "sessionId");
    if (session_.empty()) return base::Fail(base::Error("no session id in the browser's reply"));
    devtools_.Subscribe(session_);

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
        // Every request the page makes stops here first (see onEvent).
        devtools_.Send("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}}, session_),
        devtools_.Send("Network.emulateNetworkConditions",
                       {{"offline", allowed_hosts_.empty()},
                        {"latency", 0},
                        {"downloadThroughput", -1},
                        {"uploadThroughput", -1}},
                       session_),
        devtools_.Send("Runtime.addBinding",
                       {{"name", kDomBinding}, {"executionContextName", kSettleWorld}}, session_),
        devtools_.Send("Emulation.setDeviceMetricsOverride", device, session_),
        devtools_.Send("Emulation.setUserAgentOverride", language, session_),
    };
    int64_t tree_id = devtools_.Send("Page.getFrameTree", json::object(), session_);
    base::Status status;
    for (int64_t id : ids) {
      auto reply = devtools_.Await(id, deadline, stop_);
      if (!reply && status) status = base::Fail(loadLimit(reply.error()));
    }
    auto tree = devtools_.Await(tree_id, deadline, stop_);
    if (!status) return status;
    if (!tree) return base::Fail(loadLimit(tree.error()));
    const json& root = *tree;
    if (root.is_object() && root.contains("frameTree") && root.at("frameTree").is_object() &&
        root.at("frameTree").contains("frame")) {
      frame_id_ = stringField(root.at("frameTree").at("frame"), "id");
    }
    if (frame_id_.empty()) return base::Fail(base::Error("no main frame in the page"));
    return {};
  }

  base::Status SetContent(std::string_view html, Clock::time_point deadline) {
    auto set = devtools_.Call("Page.setDocumentContent", {{"frameId", frame_id_}, {"html", std::string(html)}},
                              session_, deadline, stop_);
    if (!set) return base::Fail(loadLimit(set.error()));
    return {};
  }

  // Whether `html` is free of scripts by the settle wait's own test, run on
  // the document parsed (not loaded) in a world of its own beside the page's
  // current document. Errors are the browser's.
  base::Result<bool> ScriptFree(std::string_view html, Clock::time_point deadline) {
    auto world = devtools_.Call("Page.createIsolatedWorld", {{"frameId", frame_id_}, {"worldName", kCheckWorld}},
                                session_, deadline, stop_);
    if (!world) return base::Fail(loadLimit(world.error()));
    auto context = world->find("executionContextId");
    if (context == world->end() || !context->is_number_integer()) {
      return base::Fail(base::Error("no execution context for the script test"));
    }
    auto checked = devtools_.Call("Runtime.callFunctionOn",
                                  {{"functionDeclaration", scriptFreeFunction()},
                                   {"executionContextId", *context},
                                   {"arguments", json::array({{{"value", std::string(html)}}})},
                                   {"returnByValue", true}},
                                  session_, deadline, stop_);
    if (!checked) return base::Fail(loadLimit(checked.error()));
    auto result = checked->find("result");
    if (checked->contains("exceptionDetails") || result == checked->end() || !result->is_object()) return false;
    auto value = result->find("value");
    return value != result->end() && value->is_boolean() && value->get<bool>();
  }

  // Replaces the document with an empty one, so that nothing of it stays in
  // the page while it waits for the next (or in memory: a large DOM). Not
  // waited for: the page's next command comes after it.
  void Empty() {
    devtools_.Forget(
        devtools_.Send("Page.setDocumentContent", {{"frameId", frame_id_}, {"html", ""}}, session_));
  }

  // Returns once the page has settled: its load event has fired and then
  // either it is static (see kSettleScriptStart) with no request in flight, or
  // a quiet period has passed without requests in flight and another without
  // DOM changes (each restarting on the event that breaks it). A page that
  // has not loaded by `load_deadline` fails with ErrPageLoadTimeout; one that
  // has not settled within the settle limit after loading fails with a
  // message naming it.
  base::Status WaitStable(Clock::time_point load_deadline, bool always_wait_quiet) {
    auto world = devtools_.Call("Page.createIsolatedWorld", {{"frameId", frame_id_}, {"worldName", kSettleWorld}},
                                session_, load_deadline, stop_);
    if (!world) return base::Fail(loadTimeout(world.error()));
    auto context = world->find("executionContextId");
    if (context == world->end() || !context->is_number_integer()) {
      return base::Fail(base::Error("no execution context for the settle script"));
    }
    const Clock::time_point start = Clock::now();
    network_changed_ = std::max(network_changed_, start);
    int64_t load_id = devtools_.Send("Runtime.evaluate",
                                     {{"expression", settleScript()},
                                      {"contextId", *context},
                                      {"awaitPromise", true},
                                      {"returnByValue", true}},
                                     session_);
    bool loaded = false, is_static = false, network_quiet = false, dom_quiet = false;
    is_static_ = false;
    Clock::time_point settle_deadline{};
    for (;;) {
      // Taken before looking, so that a message arriving meanwhile ends the wait below.
      const uint64_t seen = devtools_.MessagesReceived();
      for (const json& event : devtools_.TakeEvents(session_)) onEvent(event);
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
          settle_deadline = Clock::now() + timeouts_.page_settle;
          auto result = (*reply)->find("result");
          is_static = !always_wait_quiet && result != (*reply)->end() && stringField(*result, "value") == "static";
        }
      }
      const Clock::time_point now = Clock::now();
      if (!loaded && now >= load_deadline) {
        devtools_.Forget(load_id);
        return base::Fail(loadTimeout(ErrDevToolsTimeout));
      }
      if (loaded && is_static && in_flight_.empty()) {
        is_static_ = true;
        return {};
      }
      if (loaded && now >= settle_deadline) {
        return base::Fail(base::Errorf("the page did not settle within {} (the page settle limit)",
                                       FormatLimit(timeouts_.page_settle)));
      }
      std::optional<Clock::time_point> deadline = loaded ? settle_deadline : load_deadline;
      auto track = [&](bool& done, bool running, Clock::time_point since) {
        if (done || !running) return;
        if (now >= since + kPageQuietPeriod) {
          done = true;
        } else if (since + kPageQuietPeriod < *deadline) {
          deadline = since + kPageQuietPeriod;
        }
      };
      track(network_quiet, in_flight_.empty(), network_changed_);
      track(dom_quiet, observing_, dom_changed_);
      if (loaded && network_quiet && dom_quiet) return {};
      if (auto waited = devtools_.WaitForMessage(seen, deadline, stop_); !waited) return base::Fail(waited.error());
    }
  }

  // Prints the page; the PDF comes back as a stream that Read takes. Both
  // together have the print limit.
  base::Result<std::string> Print() {
    print_deadline_ = Clock::now() + timeouts_.print;
    const int64_t id = devtools_.Send("Page.printToPDF",
                                      {{"printBackground", true},
                                       {"preferCSSPageSize", true},
                                       {"transferMode", "ReturnAsStream"}},
                                      session_);
    // Laid out for print, the page may ask for more (print styles, their
    // fonts and images): those requests are refused here too, rather than
    // left for the print to wait on.
    std::optional<base::Result<json>> reply;
    for (;;) {
      const uint64_t seen = devtools_.MessagesReceived();
      for (const json& event : devtools_.TakeEvents(session_)) onEvent(event);
      if ((reply = devtools_.TakeResponse(id))) break;
      auto waited = devtools_.WaitForMessage(seen, print_deadline_, stop_);
      if (!waited || !*waited) {
        devtools_.Forget(id);
        return base::Fail(printLimit(!waited ? waited.error() : ErrDevToolsTimeout));
      }
    }
    base::Result<json>& printed = *reply;
    if (!printed) return base::Fail(printLimit(printed.error()));
    std::string stream = stringField(*printed, "stream");
    if (stream.empty()) return base::Fail(base::Error("the browser returned no stream"));
    return stream;
  }

  base::Result<std::string> Read(const std::string& stream) {
    auto pdf = devtools_.ReadStream(stream, session_, print_deadline_, stop_);
    if (!pdf) return base::Fail(printLimit(pdf.error()));
    return std::move(*pdf);
  }

 private:
  base::Error loadLimit(const base::Error& err) const {
    return limitError(err, "the browser did not answer", timeouts_.page_load, "page load");
  }
  base::Error loadTimeout(const base::Error& err) const {
    if (!base::Is(err, ErrDevToolsTimeout)) return err;
    return base::Error::WithCause(fmt::format("the page did not finish loading within {} (the page load limit)",
                                              FormatLimit(timeouts_.page_load)),
                                  ErrPageLoadTimeout);
  }
  base::Error printLimit(const base::Error& err) const {
    return limitError(err, "printing did not finish", timeouts_.print, "print");
  }

  void onEvent(const json& event) {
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
    } else if (method == "Fetch.requestPaused") {
      // Printing uses no network: a template is code from a folder or an
      // archive, and what it fetches could read a local service or report
      // the resume elsewhere. Only what the document carries in itself
      // loads, and what comes from the https hosts the template declared;
      // every other request fails as if blocked by an extension.
      const std::string id = stringField(params, "requestId");
      auto request = params.find("request");
      const std::string url = request != params.end() ? stringField(*request, "url") : "";
      const bool allowed = isEmbedded(url) || AllowedNetworkURL(url, allowed_hosts_);
      devtools_.Forget(allowed ? devtools_.Send("Fetch.continueRequest", {{"requestId", id}}, session_)
                                       : devtools_.Send("Fetch.failRequest",
                                                        {{"requestId", id}, {"errorReason", "BlockedByClient"}},
                                                        session_));
    } else if (method == "Runtime.bindingCalled" && stringField(params, "name") == kDomBinding) {
      if (stringField(params, "payload") == "ready") observing_ = true;
      dom_changed_ = Clock::now();
    }
  }

  DevToolsConnection& devtools_;
  const base::Timeouts timeouts_;
  std::stop_token stop_;
  const std::vector<std::string> allowed_hosts_;
  std::string context_id_;
  std::string session_;
  std::string frame_id_;
  std::set<std::string> in_flight_;
  Clock::time_point network_changed_{};
  bool observing_ = false;
  Clock::time_point dom_changed_{};
  Clock::time_point print_deadline_{};
  bool is_static_ = false;
  bool abandoned_ = false;
  int uses_ = 0;
};

bool browserSandboxDisabled(const char* ci_env, bool running_as_root) {
  return (ci_env != nullptr && *ci_env != '\0') || running_as_root;
}

SharedBrowser::SharedBrowser(const base::Logger& logger, base::Timeouts timeouts, int max_restarts)
    : logger_(logger), timeouts_(timeouts), max_restarts_(max_restarts) {}

SharedBrowser::~SharedBrowser() { Close(); }

void SharedBrowser::Close() {
  std::shared_ptr<Browser> browser;
  std::vector<IdlePage> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    browser = std::move(browser_);
    std::lock_guard pages(pages_mu_);
    pages_closed_ = true;
    idle = std::move(idle_);
  }
  changed_.notify_all();
  // The pages' contexts end with the browser: nothing to dispose of one by one.
  for (IdlePage& kept : idle) kept.page->Abandon();
  idle.clear();
  if (!browser) return;
  // Conversions still holding it would keep it alive to their end; ending it
  // makes them fail at once. The last holder reaps it and removes its folder.
  if (browser.use_count() > 1) browser->Kill();
}

base::Result<std::shared_ptr<Browser>> SharedBrowser::Acquire(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (failed_) return base::Fail(*failed_);
    if (closed_) return base::Fail(base::Error("failed to launch browser: the run's browser has been closed"));
    if (browser_ && !browser_->dead()) return browser_;
    if (std::chrono::steady_clock::now() >= retry_at_) break;
    // A start failed a moment ago: the next one waits for the back-off,
    // so that a machine too busy to start a browser gets time to recover.
    // The lock is let go meanwhile; whoever has it when the time comes makes
    // the attempt and the others find its browser.
    changed_.wait_until(lock, stop, retry_at_, [&] { return closed_; });
    if (stop.stop_requested()) {
      return base::Fail(base::Wrap(ErrDevToolsCancelled, "failed to launch browser"));
    }
  }
  if (browser_) {
    // Died under an earlier conversion: started again while the policy allows.
    std::shared_ptr<Browser> dead = std::move(browser_);
    if (max_restarts_ != kUnlimitedRestarts && starts_ > max_restarts_) {
      failed_ = base::Error("failed to launch browser: the browser stopped again after being restarted");
      return base::Fail(*failed_);
    }
    logger_.Warn("The browser stopped; starting it again");
    dead.reset();  // reaped here unless a conversion still holds it
  } else if (failed_starts_ > 0) {
    logger_.Warn("Starting the browser again after a failed start", {{"failed_starts", std::to_string(failed_starts_)}});
  }
  auto started = start();
  if (!started) {
    if (failed_) return base::Fail(*failed_);
    ++failed_starts_;
    if (failed_starts_ >= kMaxFailedStarts) {
      // The last start's own reason, without the step it failed in again.
      const base::Error& last = started.error();
      const std::string& why = last.cause() != nullptr ? last.cause()->message() : last.message();
      failed_ = base::Error::Make(fmt::format("failed to launch browser: gave up after {} failed starts in a row; "
                                              "the last: {}",
                                              failed_starts_, why),
                                  &last, &ErrBrowserUnavailable, nullptr);
      return base::Fail(*failed_);
    }
    auto backoff = kStartBackoff * (1 << (failed_starts_ - 1));
    retry_at_ = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(backoff, kMaxStartBackoff);
    return base::Fail(started.error());
  }
  ++starts_;
  failed_starts_ = 0;
  browser_ = *started;
  return browser_;
}

std::unique_ptr<PrintPage> SharedBrowser::takePage(const std::shared_ptr<Browser>& browser) {
  std::vector<IdlePage> stale;  // disposed of outside the lock
  std::unique_ptr<PrintPage> found;
  {
    std::lock_guard lock(pages_mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->browser != browser || it->browser->dead()) {
        stale.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (!idle_.empty()) {
      found = std::move(idle_.back().page);
      idle_.pop_back();
    }
  }
  return found;
}

void SharedBrowser::keepPage(std::shared_ptr<Browser> browser, std::unique_ptr<PrintPage> page) {
  {
    std::lock_guard lock(pages_mu_);
    if (!pages_closed_ && !browser->dead()) {
      idle_.push_back({std::move(browser), std::move(page)});
      return;
    }
  }
  page->Abandon();
}

void SharedBrowser::countPage(bool reused) {
  std::lock_guard lock(pages_mu_);
  (reused ? page_counts_.reused : page_counts_.opened) += 1;
}

SharedBrowser::PageCounts SharedBrowser::pageCounts() const {
  std::lock_guard lock(pages_mu_);
  return page_counts_;
}

base::Result<std::shared_ptr<Browser>> SharedBrowser::start() {
  auto location = FindBrowser();
  if (!location) {
    // Not a matter of luck: no later attempt would find one either.
    base::Error err = base::Wrap(location.error(), "failed to launch browser");
    failed_ = base::Error::Make(err.message(), &err, &ErrBrowserUnavailable, nullptr);
    return base::Fail(*failed_);
  }
  if (location->from_override) {
    logger_.Info("Using browser from QUILLET_BROWSER", {{"path", location->path}});
  }
  BrowserOptions options;
  options.executable = location->path;
  options.start_timeout = timeouts_.browser_start;
  const char* ci = std::getenv("CI");
  const bool root = ::geteuid() == 0;
  options.no_sandbox = browserSandboxDisabled(ci, root);
  if (root && !browserSandboxDisabled(ci, false)) {
    logger_.Warn("Running as root: starting the browser without its sandbox");
  }

  auto launched = Browser::Launch(options);
  if (!launched) return base::Fail(base::Wrap(launched.error(), "failed to launch browser"));
  std::shared_ptr<Browser> browser = std::move(*launched);
  if (const auto& version = browser->version(); !version) {
    return base::Fail(base::Wrap(version.error(), "failed to connect to browser"));
  }
  return browser;
}

base::Result<std::string> HTMLToPDFCompiler::CompileToBytes(std::string_view html, std::stop_token stop) const {
  // Without a shared browser, one of its own for this call: closed when the
  // call returns, on every path.
  std::optional<SharedBrowser> own;
  SharedBrowser* source = shared_;
  if (source == nullptr) source = &own.emplace(logger_, timeouts_);
  auto acquired = source->Acquire(stop);
  if (!acquired) return base::Fail(acquired.error());
  std::shared_ptr<Browser> browser = std::move(*acquired);
  const std::string user_agent = stringField(*browser->version(), "userAgent");

  DevToolsConnection& devtools = browser->devtools();
  const Clock::time_point load_deadline = Clock::now() + timeouts_.page_load;

  // A page kept from a script-free document takes this one only when it is
  // script-free too; otherwise the page goes back for a later one, and this
  // document gets a context of its own. A page that cannot even be asked
  // is given up.
  // Pages are kept only for documents that may load nothing from the
  // network: a template's declared hosts are its context's alone.
  const bool reusable = shared_ != nullptr && allowed_hosts_.empty();
  std::unique_ptr<PrintPage> page;
  if (reusable) {
    if ((page = shared_->takePage(browser))) {
      page->Begin(stop);
      auto free = page->ScriptFree(html, load_deadline);
      if (!free || !*free) {
        if (free) shared_->keepPage(browser, std::move(page));
        page.reset();
        if (!free && base::Is(free.error(), ErrDevToolsCancelled)) {
          return base::Fail(base::Wrap(free.error(), "failed to set page content"));
        }
      }
    }
    shared_->countPage(page != nullptr);
  }
  if (!page) {
    page = std::make_unique<PrintPage>(devtools, timeouts_, allowed_hosts_);
    page->Begin(stop);
    if (auto opened = page->Open(user_agent, load_deadline); !opened) {
      return base::Fail(base::Wrap(opened.error(), "failed to create page"));
    }
  }
  if (auto set = page->SetContent(html, load_deadline); !set) {
    return base::Fail(base::Wrap(set.error(), "failed to set page content"));
  }
  if (auto settled = page->WaitStable(load_deadline, always_wait_quiet_); !settled) {
    if (base::Is(settled.error(), ErrPageLoadTimeout) || base::Is(settled.error(), ErrDevToolsCancelled)) {
      return base::Fail(base::Wrap(settled.error(), "failed to set page content"));
    }
    logger_.Warn(fmt::format("Page stability wait timed out, proceeding anyway: {}",
                             settled.error().message()));
  }
  auto stream = page->Print();
  if (!stream) return base::Fail(base::Wrap(stream.error(), "failed to generate PDF"));
  auto pdf = page->Read(*stream);
  if (!pdf) return base::Fail(base::Wrap(pdf.error(), "failed to read PDF bytes"));
  // Kept only after a document that the page itself found script-free
  // once loaded, whatever the test said before.
  if (reusable && page->settledStatic() && page->uses() < SharedBrowser::kMaxPageUses) {
    page->Empty();
    shared_->keepPage(std::move(browser), std::move(page));
  }
  return std::move(*pdf);
}

base::Status HTMLToPDFCompiler::Compile(std::string_view html, const std::string& output_path,
                                        std::stop_token stop) const {
  auto pdf = CompileToBytes(html, std::move(stop));
  if (!pdf) return base::Fail(pdf.error());
  std::string parent = std::filesystem::path(output_path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = utils::EnsureDir(parent); !made) {
      return base::Fail(base::Wrap(made.error(), "failed to create output directory"));
    }
  }
  if (auto written = base::WriteFile(output_path, *pdf, 0644); !written) {
    return base::Fail(base::Wrap(written.error(), "failed to write PDF"));
  }
  logger_.Info(fmt::format("Successfully converted HTML to PDF: {}", output_path));
  return {};
}

}  // namespace quillet::compilers
