// The JPEG 2000 frame decode and the process-wide helper budget take as many threads as the cores the process
// may run on, not the machine's.
#include <gtest/gtest.h>

#include "base/thread_budget.h"
#include "codecs/jpeg2000/workers.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

#if defined(__linux__)
TEST(Jpeg2000ThreadCount, FollowsTheAffinityMask) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  jpeg2000::SetThreadLimit(0);
  SetThreadBudgetLimit(0);
  int first = -1, second = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &original)) continue;
    (first < 0 ? first : second) = cpu;
    if (second >= 0) break;
  }
  struct Restore {
    cpu_set_t mask;
    ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
  } restore{original};
  for (int cores : {1, 2}) {
    if (cores == 2 && second < 0) break;  // a machine of one core
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    if (cores == 2) CPU_SET(second, &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(UsableCores(), cores);
    EXPECT_EQ(jpeg2000::ThreadCount(), cores);
    EXPECT_EQ(ThreadBudgetCapacity(), cores);
  }
  // An explicit limit still wins.
  jpeg2000::SetThreadLimit(3);
  EXPECT_EQ(jpeg2000::ThreadCount(), 3);
  jpeg2000::SetThreadLimit(0);
}
#endif

}  // namespace
