#include "base/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

constexpr int32_t kMaxBudgetThreads = 8;

std::atomic<int32_t> gLimit{0};
std::atomic<int32_t> gInUse{0};
std::atomic<int32_t> gPeak{0};

}  // namespace

int32_t ThreadBudgetCapacity() {
  int32_t limit = gLimit.load(std::memory_order_relaxed);
  if (limit <= 0) limit = int32_t(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxBudgetThreads));
  return std::clamp(limit, 1, kMaxBudgetThreads);
}

void SetThreadBudgetLimit(int32_t limit) { gLimit.store(limit, std::memory_order_relaxed); }

int32_t AcquireHelperThreads(int32_t wanted) {
  if (wanted <= 0) return 0;
  const int32_t helpers = ThreadBudgetCapacity() - 1;
  int32_t used = gInUse.load(std::memory_order_relaxed);
  int32_t granted = 0;
  do {
    granted = std::min(wanted, helpers - used);
    if (granted <= 0) return 0;
  } while (!gInUse.compare_exchange_weak(used, used + granted, std::memory_order_acq_rel));
  int32_t peak = gPeak.load(std::memory_order_relaxed);
  while (used + granted > peak && !gPeak.compare_exchange_weak(peak, used + granted, std::memory_order_relaxed)) {
  }
  return granted;
}

void ReleaseHelperThreads(int32_t count) {
  if (count > 0) gInUse.fetch_sub(count, std::memory_order_acq_rel);
}

int32_t HelperThreadsInUse() { return gInUse.load(std::memory_order_acquire); }
int32_t HelperThreadsPeak() { return gPeak.load(std::memory_order_acquire); }
void ResetHelperThreadsPeak() { gPeak.store(gInUse.load(std::memory_order_acquire), std::memory_order_release); }
