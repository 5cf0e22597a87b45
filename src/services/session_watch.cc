/*
 * Translates file changes into template indices. Start tags each distinct folder with its position
 * in folder_templates_, Wait maps a burst's tags back to indices, and RunWatchLoop passes those to
 * Render. The indices hold only for the session given to Start, so the loop must get that same
 * session.
 */
#include "src/services/session_watch.h"

#include <algorithm>
#include <map>

namespace quillet::services {

namespace {
// The tag of the resume file; folders are tagged 0, 1, … in order of first sight.
constexpr int kResumeTag = -1;
}  // namespace

base::Result<std::unique_ptr<SessionWatch>> SessionWatch::Start(const GenerationSession& session) {
  auto watcher = utils::FileWatcher::Create();
  if (!watcher) return base::Fail(watcher.error());
  std::unique_ptr<SessionWatch> w(new SessionWatch(std::move(*watcher)));
  w->template_count_ = session.templates().size();
  if (auto st = w->watcher_->WatchFile(session.inputFile(), kResumeTag); !st) return base::Fail(st.error());

  // Two templates may share a folder (the fallback's is also a selected
  // template's): one watch per folder, naming every template it feeds.
  std::map<std::string, size_t> tag_of;
  for (size_t i = 0; i < session.templates().size(); ++i) {
    for (const std::string& folder : session.TemplateFolders(i)) {
      // If template 1 falls back to template 0's folder, that folder keeps tag 0 and feeds {0, 1},
      // while template 1's own folder gets tag 1.
      auto [it, fresh] = tag_of.emplace(folder, w->folder_templates_.size());
      if (fresh) {
        w->folder_templates_.emplace_back();
        // Without the exclusion, a render's own output could set off the next render.
        if (auto st = w->watcher_->WatchFolder(folder, static_cast<int>(it->second), {session.runDir()}); !st) {
          return base::Fail(st.error());
        }
      }
      w->folder_templates_[it->second].push_back(i);
    }
  }
  return w;
}

base::Result<SessionWatch::Next> SessionWatch::Wait() {
  for (;;) {
    auto changes = watcher_->WaitForChanges(kWatchQuietPeriod, std::chrono::seconds(2), kWatchSavedPeriod);
    if (!changes) return base::Fail(changes.error());
    Next next;
    next.woken = changes->woken;
    // A wake wins over changes of the same burst, which are dropped.
    if (next.woken) return next;
    for (int tag : changes->tags) {
      if (tag == kResumeTag) {
        next.templates.clear();
        for (size_t i = 0; i < template_count_; ++i) next.templates.push_back(i);
        break;
      }
      const auto& fed = folder_templates_.at(static_cast<size_t>(tag));
      next.templates.insert(next.templates.end(), fed.begin(), fed.end());
    }
    // unique removes only adjacent duplicates, hence the sort: {1, 0, 1} becomes {0, 1}.
    std::sort(next.templates.begin(), next.templates.end());
    next.templates.erase(std::unique(next.templates.begin(), next.templates.end()), next.templates.end());
    // An empty list must not get out, since Render takes it to mean every template.
    if (!next.templates.empty()) return next;
  }
}

base::Status RunWatchLoop(GenerationSession& session, SessionWatch& watch,
                          const std::function<void(const base::Result<std::vector<GenerationResult>>&)>& report) {
  report(session.Render());
  for (;;) {
    auto next = watch.Wait();
    if (!next) return base::Fail(next.error());
    if (next->woken) return {};
    report(session.Render(next->templates));
  }
}

}  // namespace quillet::services
