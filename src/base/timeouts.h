// Limits on how long a run waits for the outside programs it drives. Each
// limit is generous: it is there so that a program that never answers ends
// the run with an error naming what timed out, not so that slow machines
// fail. config.yaml may change any of them (the `timeouts` section); the
// values here are the defaults.
#ifndef QUILLET_SRC_BASE_TIMEOUTS_H_
#define QUILLET_SRC_BASE_TIMEOUTS_H_

#include <chrono>

namespace quillet::base {

struct Timeouts {
  // Starting the browser and connecting to its DevTools endpoint.
  std::chrono::milliseconds browser_start{30'000};
  // Loading one document into a page (set content until the load event).
  std::chrono::milliseconds page_load{60'000};
  // Waiting for a loaded page to settle; past it the page is printed anyway,
  // with a warning.
  std::chrono::milliseconds page_settle{10'000};
  // Printing one page to PDF and reading the PDF back.
  std::chrono::milliseconds print{120'000};
  // One TeX engine run.
  std::chrono::milliseconds tex{300'000};
  // One request to a language model (until its answer is complete).
  std::chrono::milliseconds ai_request{600'000};
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_TIMEOUTS_H_
