// HTML to PDF by printing the page in a headless Chromium.
//
// A conversion opens one page in a browser context of its own (so no
// cookies, storage or cache pass from one document to the next), emulating a
// 1280 x 800 laptop screen at device-pixel ratio 1 with English as the
// accepted language, sets the document, waits for it to settle, prints it,
// and disposes of the context whatever happened. The page has no network:
// it loads only what the document carries (data: and about: addresses);
// every other request fails as blocked, the page is offline, and any other
// connection its context would open meets a proxy that refuses it, loopback
// addresses included. Printing keeps backgrounds
// and lets a CSS page rule choose the paper; everything else is the
// browser's default (portrait, US Letter, 1 cm margins, no header or footer).
//
// The browser (found through QUILLET_BROWSER or on PATH, see browser.h) is
// either the compiler's own, started and closed for each conversion, or a
// SharedBrowser that many conversions, on many threads at once, use in turn.
// On a SharedBrowser, a page that printed a script-free document (the test
// that skips the quiet periods, below) is emptied and kept for the next
// script-free one: such a document ran no code, so it left nothing in its
// page or context for the next to find, and the next is tested the same
// way before it is set. A document with scripts always gets a context of
// its own, used once.
#ifndef QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_
#define QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/base/timeouts.h"

namespace quillet::compilers {

class Browser;
class PrintPage;

// How long the network and the DOM must stay quiet before a page counts as
// settled. A page without scripts cannot change after its load event, so it
// is settled once it has loaded, its fonts are ready and no request is in
// flight; the quiet periods are waited for only on pages with scripts (a
// script element, an event-handler attribute, a javascript: URL) or with
// embedded documents.
inline constexpr std::chrono::milliseconds kPageQuietPeriod{300};

// What every conversion on a SharedBrowser fails with once the browser
// cannot be had at all: none was found, or its starts kept failing. A
// driver of many conversions (a batch) can stop handing out work on it.
inline const base::Error ErrBrowserUnavailable = base::Error::Sentinel("browser unavailable");

// One browser for many conversions: started on first use and closed by
// Close or the destructor. Safe to use from several threads.
//
// A browser that dies is started again, for the conversions that come
// after, up to `max_restarts` times (a single run gives up after one: a
// browser that keeps dying there is broken, not unlucky); the conversions it
// died under fail as a conversion does when its own browser goes away.
// kUnlimitedRestarts replaces it every time, for a long batch where one
// crash must not end the rest.
//
// A start that fails (the browser exits before it is ready, or does not
// answer within the browser start limit, as on a loaded machine) fails the
// conversion that made it, and only that one: the next conversion tries
// again once a back-off has passed (kStartBackoff, doubling with each
// failure in a row up to kMaxStartBackoff; conversions that arrive meanwhile
// wait for it, or for their stop token). After kMaxFailedStarts failures in
// a row, or when no browser is found at all, no more starts are made and
// every later conversion fails at once with one error, ErrBrowserUnavailable
// in its chain: "failed to launch browser: gave up after 3 failed starts in
// a row; the last: <why the last start failed>" (or the error of the search).
// A start that succeeds clears the count.
//
// It also keeps the pages that printed a script-free document, emptied,
// for the conversions that come after (at most one per conversion that was
// in flight at once; each page serves kMaxPageUses documents, then is
// disposed of); they go with the browser.
class SharedBrowser {
 public:
  static constexpr int kUnlimitedRestarts = -1;
  static constexpr int kMaxPageUses = 500;
  static constexpr int kMaxFailedStarts = 3;
  static constexpr std::chrono::milliseconds kStartBackoff{500};
  static constexpr std::chrono::milliseconds kMaxStartBackoff{4000};

  explicit SharedBrowser(const base::Logger& logger, base::Timeouts timeouts = {}, int max_restarts = 1);
  ~SharedBrowser();
  SharedBrowser(const SharedBrowser&) = delete;
  SharedBrowser& operator=(const SharedBrowser&) = delete;

  // Ends the browser and removes its folder; conversions still using it fail.
  // A later conversion does not start a new one.
  void Close();

  // The running browser, started if there is none yet (or once more after
  // one died or a start failed, as above). Errors are those of
  // CompileToBytes: "failed to launch browser: …", "failed to connect to
  // browser: …"; a `stop` triggered while waiting out a back-off gives
  // "failed to launch browser: cancelled".
  base::Result<std::shared_ptr<Browser>> Acquire(std::stop_token stop = {});

  const base::Timeouts& timeouts() const { return timeouts_; }

  // How many conversions printed on a page kept from an earlier one, and on
  // a page opened for them.
  struct PageCounts {
    size_t reused = 0;
    size_t opened = 0;
  };
  PageCounts pageCounts() const;

 private:
  friend class HTMLToPDFCompiler;
  struct IdlePage {
    std::shared_ptr<Browser> browser;
    std::unique_ptr<PrintPage> page;
  };
  // A kept page of `browser`, or null; pages of another (dead) browser are
  // dropped on the way.
  std::unique_ptr<PrintPage> takePage(const std::shared_ptr<Browser>& browser);
  // Keeps `page` for a later conversion (disposes of it once closed).
  void keepPage(std::shared_ptr<Browser> browser, std::unique_ptr<PrintPage> page);
  void countPage(bool reused);

  // Starts a browser (mu_ held); the error of the start on failure.
  base::Result<std::shared_ptr<Browser>> start();

  base::Logger logger_;
  base::Timeouts timeouts_;
  std::mutex mu_;
  std::condition_variable_any changed_;  // closed_ set
  std::shared_ptr<Browser> browser_;
  std::optional<base::Error> failed_;  // no more starts: given to every later call
  int max_restarts_;
  int starts_ = 0;         // that succeeded
  int failed_starts_ = 0;  // in a row
  std::chrono::steady_clock::time_point retry_at_{};
  bool closed_ = false;

  mutable std::mutex pages_mu_;  // after mu_ when both are held
  std::vector<IdlePage> idle_;
  bool pages_closed_ = false;
  PageCounts page_counts_;
};

class HTMLToPDFCompiler {
 public:
  // Each conversion starts and closes a browser of its own.
  explicit HTMLToPDFCompiler(const base::Logger& logger, base::Timeouts timeouts = {})
      : logger_(logger), timeouts_(timeouts) {}
  // Conversions use `browser`, which must outlive the compiler.
  HTMLToPDFCompiler(const base::Logger& logger, SharedBrowser& browser)
      : logger_(logger), timeouts_(browser.timeouts()), shared_(&browser) {}

  // The PDF of a complete HTML document. Errors, each wrapping its cause:
  // "failed to launch browser", "failed to connect to browser", "failed to
  // create page", "failed to set page content", "failed to generate PDF",
  // "failed to read PDF bytes". A page that does not settle within the
  // settle limit only logs a warning. The limits of `timeouts` bound each
  // step; one that passes fails the step with a cause naming the limit.
  // Once `stop` is triggered the conversion ends at once, failing with the
  // step's message and "cancelled" as its cause.
  base::Result<std::string> CompileToBytes(std::string_view html, std::stop_token stop = {}) const;

  // CompileToBytes, then writes the PDF to `output_path` (mode 0644), creating
  // its folder and missing ancestors first: "failed to create output
  // directory", "failed to write PDF". Nothing is written unless the PDF was
  // obtained.
  base::Status Compile(std::string_view html, const std::string& output_path, std::stop_token stop = {}) const;

  // Waits the quiet periods on every page, scripts or not (for comparing).
  void SetAlwaysWaitQuiet(bool always) { always_wait_quiet_ = always; }

  // Lets the page load over https from these hosts too (a template's
  // declared network_hosts), and from nowhere else: see AllowedNetworkURL.
  void SetAllowedHosts(std::vector<std::string> hosts) { allowed_hosts_ = std::move(hosts); }

 private:
  base::Logger logger_;
  base::Timeouts timeouts_;
  SharedBrowser* shared_ = nullptr;
  bool always_wait_quiet_ = false;
  std::vector<std::string> allowed_hosts_;
};

// Whether a page being printed may load `url` beyond what it carries
// itself: an https address whose host is one of `hosts` (lower-case names),
// compared without case and without a trailing dot, on the default port or
// :443, with no user name or password before the host. Everything else
// (http, other ports, IP addresses, hosts below a listed one) is refused.
bool AllowedNetworkURL(std::string_view url, const std::vector<std::string>& hosts);

inline HTMLToPDFCompiler NewHTMLToPDFCompiler(const base::Logger& logger) {
  return HTMLToPDFCompiler(logger);
}

// Whether the browser must run without its sandbox: when CI is set to
// anything non-empty, and when running as root, where Chromium refuses to
// start with it.
bool browserSandboxDisabled(const char* ci_env, bool running_as_root);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_
