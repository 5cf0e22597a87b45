/*
 * Checks the fitting logic without a browser or a PDF. Page fills are built from plain shares of a
 * page, and a fake template answers each step with a page count from a table. Goal, target, search
 * and message are tested one by one, each with hand-made input, so a failure points at one stage.
 */
#include "src/services/fit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::services {
namespace {

using compilers::PageFill;

// Pages of 792 pt whose text reaches down to the given share of the page.
std::vector<PageFill> pagesReaching(const std::vector<double>& reach) {
  std::vector<PageFill> out;
  // lowest_text is measured from the bottom of the page, so a reach of 0.9 gives about 79 pt and a
  // reach of 0.1 about 713 pt.
  for (double r : reach) out.push_back({.height = 792, .lowest_text = 792 * (1 - r)});
  return out;
}

TEST(FitGoalTest, FlagThenLayout) {
  resume::Resume r;
  EXPECT_EQ(FitGoalOf(r, 0).max_pages, 0);
  EXPECT_TRUE(FitGoalOf(r, 0).pull_back);
  r.layout = resume::Layout{.max_pages = 2, .tighten = "off"};
  EXPECT_EQ(FitGoalOf(r, 0).max_pages, 2);
  EXPECT_FALSE(FitGoalOf(r, 0).pull_back);
  // The option 1 beats the layout's 2.
  EXPECT_EQ(FitGoalOf(r, 1).max_pages, 1);
  r.layout->tighten = "auto";
  // An option above 0 sets the limit and leaves the pull-back to the layout.
  EXPECT_TRUE(FitGoalOf(r, 3).pull_back);
}

TEST(FitTargetTest, Cases) {
  struct Case {
    FitGoal goal;
    std::vector<double> reach;
    int want;
  };
  // The limit is tested before the short page. With a maximum of 3, pages reaching 0.9, 0.9 and
  // 0.1 are not over it, yet the last is under 0.25, so the target is 2.
  const std::vector<Case> cases = {
      {{.max_pages = 0, .pull_back = true}, {0.9, 0.1}, 1},     // a short last page comes back
      {{.max_pages = 0, .pull_back = true}, {0.9, 0.3}, 0},     // a quarter and more stays
      {{.max_pages = 0, .pull_back = true}, {0.1}, 0},          // the only page is never "short"
      {{.max_pages = 0, .pull_back = false}, {0.9, 0.1}, 0},    // tighten: off
      {{.max_pages = 1, .pull_back = false}, {0.9, 0.9}, 1},    // over the limit
      {{.max_pages = 2, .pull_back = true}, {0.9, 0.9, 0.9}, 2},
      {{.max_pages = 3, .pull_back = true}, {0.9, 0.9, 0.1}, 2},  // within the limit, still short
      {{.max_pages = 3, .pull_back = false}, {0.9, 0.9, 0.1}, 0},
      {{.max_pages = 1, .pull_back = true}, {}, 0},             // nothing read back
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FitTarget(cases[i].goal, pagesReaching(cases[i].reach)), cases[i].want) << i;
  }
}

// A template whose step s takes pages[s] pages.
struct FakeTemplate {
  // Indexed by step, with the first print at 0. A step past the end makes at() throw, so a search
  // that leaves its range fails the test.
  std::vector<int> pages;
  std::vector<int> printed;
  FitPrint print() {
    // The lambda holds `this`, so the fake has to outlive the returned function.
    return [this](int step) -> base::Result<int> {
      printed.push_back(step);
      return pages.at(step);
    };
  }
};

TEST(SearchFitTest, LoosestStepThatReachesTheTarget) {
  struct Case {
    std::vector<int> pages;  // steps 0..5
    int target;
    int step;
    bool reached;
  };
  // Page counts never rise from one step to the next, as the halving requires. In the second row
  // step 3 hits, step 1 misses and step 2 hits, giving 2. In the last row steps 3, 4 and 5 all
  // miss the target of 2, so step 5 is reported with its 3 pages.
  const std::vector<Case> cases = {
      {{3, 2, 2, 2, 2, 2}, 2, 1, true}, {{3, 3, 2, 2, 2, 2}, 2, 2, true}, {{3, 3, 3, 2, 2, 2}, 2, 3, true},
      {{3, 3, 3, 3, 2, 2}, 2, 4, true}, {{3, 3, 3, 3, 3, 2}, 2, 5, true}, {{3, 3, 3, 3, 3, 3}, 2, 5, false},
      {{4, 4, 3, 3, 3, 3}, 2, 5, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FakeTemplate t{cases[i].pages, {}};
    auto found = SearchFit(cases[i].target, t.print());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->step, cases[i].step);
    EXPECT_EQ(found->reached, cases[i].reached);
    // Holds for a miss as well: the count must belong to the step reported, not to some other
    // print.
    EXPECT_EQ(found->pages, cases[i].pages[found->step]);
    EXPECT_EQ(found->prints, static_cast<int>(t.printed.size()));
    EXPECT_LE(found->prints, kMaxFitPrints);
    // Step 0 is the print already made; it is never printed again.
    for (int s : t.printed) EXPECT_GE(s, 1);
  }
}

TEST(SearchFitTest, ThePrintsErrorIsTheSearchs) {
  int calls = 0;
  auto found = SearchFit(1, [&](int) -> base::Result<int> {
    ++calls;
    // Fails on the first print, so a count of 1 shows the search does not try another step, and
    // the message must arrive without added words.
    return base::Fail(base::Errorf("browser gone"));
  });
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "browser gone");
  EXPECT_EQ(calls, 1);
}

TEST(DescribeFitTest, Messages) {
  const FitGoal limit{.max_pages = 1, .pull_back = true};
  // The default goal has no limit but pulls short pages back, which selects the other wording.
  const FitGoal none{};
  EXPECT_EQ(DescribeFit("cv.modern-html", limit, 2, 1, {.step = 3, .pages = 1, .reached = true, .prints = 2}),
            (FitReport{false, "cv.modern-html: tightened the layout (step 3 of 5) to 1 page from 2 pages, "
                              "within the maximum of 1 page"}));
  EXPECT_EQ(DescribeFit("cv.modern-html", none, 3, 2, {.step = 1, .pages = 2, .reached = true, .prints = 3}),
            (FitReport{false, "cv.modern-html: tightened the layout (step 1 of 5) to 2 pages from 3 pages, "
                              "pulling a short last page back"}));
  // Three pages against a target of 1 is 2 over, and this is the case that must warn.
  EXPECT_EQ(DescribeFit("cv.modern-latex", limit, 4, 1, {.step = 5, .pages = 3, .reached = false, .prints = 3}),
            (FitReport{true, "cv.modern-latex: takes 3 pages even at its tightest layout, 2 pages over the "
                             "maximum of 1 page"}));
  // Without a limit, a short last page that cannot be pulled back is reported as information.
  EXPECT_FALSE(DescribeFit("x", none, 2, 1, {.step = 5, .pages = 2, .reached = false, .prints = 3}).warn);
}

}  // namespace
}  // namespace quillet::services
