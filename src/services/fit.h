// Tightening a printed resume to a page count: what a run aims for, and
// the bounded search over a template's fit steps (generators::TemplateData
// ::fit) that gets there.
//
//   FitGoal goal = FitGoalOf(resume, opts.max_pages);
//   int target = FitTarget(goal, fills);          // 0: the PDF stays as it is
//   auto found = SearchFit(target, [&](int step) { return printAt(step); });
//
// A step is printed only when the first print misses the goal, and never
// more than kMaxFitPrints times for one document.
#ifndef QUILLET_SRC_SERVICES_FIT_H_
#define QUILLET_SRC_SERVICES_FIT_H_

#include <functional>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "src/compilers/pdf_fill.h"
#include "src/generators/template_data.h"
#include "src/resume/resume.h"

namespace quillet::services {

// What a run asks of every printed document of one resume.
struct FitGoal {
  // At most this many pages; 0 sets no limit.
  int max_pages = 0;
  // A last page that holds less than kShortLastPage of a page is pulled
  // back onto the pages before it when a fit step can do it.
  bool pull_back = true;
};

// A last page whose text reaches less far down than this share of the
// page's height counts as short.
inline constexpr double kShortLastPage = 0.25;

// The extra prints the search may make for one document: the steps
// 1..kMaxFit searched by halving.
inline constexpr int kMaxFitPrints = 3;

// The goal of `r`: `max_pages_option` (the --max-pages flag) when above 0,
// else layout.max_pages; the pull-back unless layout.tighten is "off".
FitGoal FitGoalOf(const resume::Resume& r, int max_pages_option);

// The page count a document laid out as `pages` has to come down to, or 0
// when it meets the goal as it is: max_pages when it has more pages; else,
// with the pull-back on, one page fewer when its last page (not its only
// one) is short.
int FitTarget(const FitGoal& goal, const std::vector<compilers::PageFill>& pages);

// One print at a fit step: its page count, or the print's error.
using FitPrint = std::function<base::Result<int>(int step)>;

struct FitSearch {
  // The loosest step whose print took at most the target's pages; when
  // none did, the tightest step (kMaxFit), which came closest.
  int step = 0;
  int pages = 0;
  bool reached = false;
  int prints = 0;
};

// Finds the loosest of the steps 1..kMaxFit whose print reaches `target`
// pages, halving the range (a tighter step never takes more pages than a
// looser one), with at most kMaxFitPrints calls of `print`. The first error
// of `print` is the search's.
base::Result<FitSearch> SearchFit(int target, const FitPrint& print);

// The log line of a search, for the document `name` that first took
// `pages_before` pages and had to come down to `target`: what the search
// reached, as information, or, when even the tightest step stays over
// max_pages, a warning naming how many pages over it is.
struct FitReport {
  bool warn = false;  // the goal was out of reach: a warning, else information
  std::string message;
  bool operator==(const FitReport&) const = default;
};
FitReport DescribeFit(std::string_view name, const FitGoal& goal, int pages_before, int target,
                      const FitSearch& found);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_FIT_H_
