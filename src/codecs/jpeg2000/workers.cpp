#include "codecs/jpeg2000/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#include "base/thread_budget.h"

namespace jpeg2000 {
namespace {

std::atomic<int32_t> gThreadLimit{0};

}  // namespace

int32_t ThreadCount() {
  int32_t limit = gThreadLimit.load(std::memory_order_relaxed);
  if (limit <= 0) limit = std::min(UsableCores(), kMaxThreads);
  return std::clamp(limit, 1, kMaxThreads);
}

void SetThreadLimit(int32_t limit) { gThreadLimit.store(limit, std::memory_order_relaxed); }

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
  ReleaseHelperThreads(int32_t(helpers_.size()));
}

void Workers::Start(int32_t helpers) {
  // Only the helpers the process-wide budget grants; a thread that cannot be created leaves the work to those
  // that could (the calling thread at least) and its share of the budget to others.
  const int32_t granted = AcquireHelperThreads(helpers);
  uint64_t seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen = generation_;  // a late helper joins from the next job on
  }
  int32_t started = 0;
  for (; started < granted; ++started) {
    try {
      helpers_.emplace_back([this, slot = int32_t(helpers_.size()) + 1, seen] { HelperLoop(slot, seen); });
    } catch (const std::exception&) {
      break;
    }
  }
  ReleaseHelperThreads(granted - started);
}

// Takes task indices until none is left. Called with the lock not held.
void Workers::Drain(int32_t slot) {
  for (;;) {
    size_t i;
    const std::function<void(size_t, int32_t)>* task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      i = next_++;
      task = task_;
    }
    try {
      (*task)(i, slot);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;  // the rest is not needed any more
    }
  }
}

void Workers::HelperLoop(int32_t slot, uint64_t seen) {
#if defined(__linux__)
  // Linux may start a new thread on its creator's core, where the two take turns until the load balancer
  // moves one (tens of milliseconds, most of a frame's decode), while a thread woken from sleep goes to an
  // idle core straight away. So a helper sleeps once before its first task.
  std::this_thread::sleep_for(std::chrono::microseconds(1));
#endif
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++busy_;
    }
    Drain(slot);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

void Workers::Run(size_t count, const std::function<void(size_t, int32_t)>& task) {
  int32_t threads = ThreadCount();
  if (count <= 1 || threads <= 1) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  // Helpers the budget could not grant at an earlier job may be free now.
  if (int32_t(helpers_.size()) < threads - 1) Start(threads - 1 - int32_t(helpers_.size()));
  if (helpers_.empty()) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  Drain(0);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every index is handed out; wait for the helpers still running one.
    done_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    failure = failure_;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace jpeg2000
