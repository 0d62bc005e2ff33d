#include "base/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

constexpr int32_t kMaxBudgetThreads = 8;

std::atomic<int32_t> gLimit{0};
std::atomic<int32_t> gInUse{0};
std::atomic<int32_t> gPeak{0};

}  // namespace

int32_t UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return int32_t(count);
  }
#endif
  return int32_t(std::max(std::thread::hardware_concurrency(), 1u));
}

int32_t ThreadBudgetCapacity() {
  int32_t limit = gLimit.load(std::memory_order_relaxed);
  if (limit <= 0) limit = std::min(UsableCores(), kMaxBudgetThreads);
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
