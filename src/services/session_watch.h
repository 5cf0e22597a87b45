// What a session renders again when its inputs change, and the loop of
// `generate --watch`.
//
//   auto watch = SessionWatch::Start(*session);
//   RunWatchLoop(*session, **watch, [](const auto& result) { /* print one line */ });
//
// A change to the resume file renders every template; a change inside a
// template's folder renders that template (and a Word template, when the
// folder is the fallback template's that prints its PDF). Changes are taken
// together until they have been quiet for kWatchQuietPeriod (kWatchSavedPeriod
// when the last one completed a file).
#ifndef QUILLET_SRC_SERVICES_SESSION_WATCH_H_
#define QUILLET_SRC_SERVICES_SESSION_WATCH_H_

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "src/base/error.h"
#include "src/services/generate.h"
#include "src/services/session.h"
#include "src/utils/watch.h"

namespace quillet::services {

// How long a burst of changes must have been quiet before a render starts:
// an editor's save is several file operations within a few milliseconds.
inline constexpr std::chrono::milliseconds kWatchQuietPeriod{100};
// The same after a step that completes a file (closed after writing,
// renamed into place, attributes set), with which editors end a save: only
// the odd follow-up step of the same save is waited for.
inline constexpr std::chrono::milliseconds kWatchSavedPeriod{25};

class SessionWatch {
 public:
  // Watches the session's resume file and the folders of its templates,
  // leaving out the run folder where it lies inside one of them. Errors are
  // the watcher's.
  static base::Result<std::unique_ptr<SessionWatch>> Start(const GenerationSession& session);

  struct Next {
    // Indices into the session's templates, ascending; empty when woken.
    std::vector<size_t> templates;
    bool woken = false;
  };
  // Waits for the next burst of changes that touches a template.
  base::Result<Next> Wait();

  // Ends the current or next Wait; safe from any thread.
  void Wake() { watcher_->Wake(); }

 private:
  explicit SessionWatch(std::unique_ptr<utils::FileWatcher> w) : watcher_(std::move(w)) {}
  std::unique_ptr<utils::FileWatcher> watcher_;
  // For each watched folder's tag, the templates rendered from it.
  std::vector<std::vector<size_t>> folder_templates_;
  size_t template_count_ = 0;
};

// Renders every template once, then again on each change, and hands each
// render's outcome to `report`, until Wake is called on `watch`. Errors of
// a render are reported and the loop goes on; an error of the watcher
// itself ends the loop and is returned.
base::Status RunWatchLoop(GenerationSession& session, SessionWatch& watch,
                          const std::function<void(const base::Result<std::vector<GenerationResult>>&)>& report);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_SESSION_WATCH_H_
