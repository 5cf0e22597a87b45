#include "orvane/base/sync.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::base {

void Signal::Raise() {
  std::lock_guard<std::mutex> lock(mu_);
  raised_ = true;
  cv_.notify_all();
}

bool Signal::Raised() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raised_;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return raised_; });
}

bool Signal::Wait(const Context& ctx) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait(lock, ctx.Done(), [this] { return raised_; });
}

void WaitGroup::Add(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  count_ += n;
  if (count_ < 0) {
    std::fputs("orvane: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait(lock, ctx.Done(), [this] { return count_ == 0; });
}

void TaskGroup::Go(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

void TaskGroup::Wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace orvane::base
