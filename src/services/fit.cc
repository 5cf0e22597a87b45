/*
 * Decides whether a printed resume must shrink, searches for the loosest layout step that does it
 * and words the outcome. FitGoalOf sets the goal, FitTarget turns it and the printed pages into a
 * page count, SearchFit prints towards that count, and DescribeFit reports. A target of 0 means
 * there is nothing to search for.
 */
#include "src/services/fit.h"

#include <fmt/format.h>

namespace quillet::services {

FitGoal FitGoalOf(const resume::Resume& r, int max_pages_option) {
  FitGoal goal;
  if (r.layout) {
    goal.max_pages = r.layout->max_pages > 0 ? r.layout->max_pages : 0;
    goal.pull_back = r.layout->tighten != resume::kTightenOff;
  }
  // The option replaces the layout's limit even when it is the larger of the two; the pull-back
  // setting is unaffected.
  if (max_pages_option > 0) goal.max_pages = max_pages_option;
  return goal;
}

int FitTarget(const FitGoal& goal, const std::vector<compilers::PageFill>& pages) {
  const int n = static_cast<int>(pages.size());
  if (goal.max_pages > 0 && n > goal.max_pages) return goal.max_pages;
  // Testing n > 1 first also keeps back() from being called on an empty list.
  if (goal.pull_back && n > 1 && pages.back().Reach() < kShortLastPage) return n - 1;
  return 0;
}

base::Result<FitSearch> SearchFit(int target, const FitPrint& print) {
  FitSearch found;
  int lo = 1;
  int hi = generators::kMaxFit;
  int tightest_pages = 0;
  while (lo <= hi && found.prints < kMaxFitPrints) {
    // With five steps the first print is 3, then 1 or 4, then 2 or 5 if still open, so three
    // prints settle it. Three are enough for up to seven steps; more would need a higher
    // kMaxFitPrints.
    const int mid = (lo + hi) / 2;
    auto pages = print(mid);
    found.prints++;
    if (!pages) return base::Fail(pages.error());
    if (mid == generators::kMaxFit) tightest_pages = *pages;
    // A hit is recorded and the search moves to looser steps, so a later hit is looser and rightly
    // replaces it.
    if (*pages <= target) {
      found.step = mid;
      found.pages = *pages;
      found.reached = true;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (!found.reached) {
    // Every step printed missed: the last one printed was the tightest.
    found.step = generators::kMaxFit;
    found.pages = tightest_pages;
  }
  return found;
}

FitReport DescribeFit(std::string_view name, const FitGoal& goal, int pages_before, int target,
                      const FitSearch& found) {
  auto plural = [](int n) { return n == 1 ? std::string("1 page") : fmt::format("{} pages", n); };
  if (found.reached) {
    // Judged by the pages before, not by the target: 3 pages under a maximum of 3 can only have
    // been shortened for their last page.
    const bool limit = goal.max_pages > 0 && pages_before > goal.max_pages;
    return {false, fmt::format("{}: tightened the layout (step {} of {}) to {} from {}{}", name, found.step,
                               generators::kMaxFit, plural(found.pages), plural(pages_before),
                               limit ? fmt::format(", within the maximum of {}", plural(goal.max_pages))
                                     : std::string(", pulling a short last page back"))};
  }
  if (goal.max_pages > 0 && pages_before > goal.max_pages) {
    // For a target equal to the maximum, 3 pages against 1 is "2 pages over".
    const int over = found.pages - target;
    return {true, fmt::format("{}: takes {} even at its tightest layout, {} over the maximum of {}", name,
                              plural(found.pages), plural(over), plural(goal.max_pages))};
  }
  return {false, fmt::format("{}: a short last page stays; even the tightest layout takes {}", name,
                             plural(found.pages))};
}

}  // namespace quillet::services
