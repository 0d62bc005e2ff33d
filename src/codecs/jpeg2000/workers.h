#pragma once
// The helper threads of one JPEG 2000 frame decode. The code-blocks of a tile are independent of one another,
// and so are the inverse wavelet transforms of its components: both are shared out over the calling thread and
// a few helpers, as many as the process-wide thread budget grants (none at all leaves the work to the calling
// thread). The helpers start at the first piece of work worth sharing and are joined when the frame's
// decode returns, so no thread outlives the call (nothing is left running when the host unloads the plug-in,
// and nothing is started or stopped while the loader lock is held). Every task writes only its own samples,
// so the result is the same whatever the scheduling and the number of threads.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace jpeg2000 {

// The most threads a frame decode uses, the calling one included.
constexpr int32_t kMaxThreads = 8;

// Threads for a frame decode: the cores the process may run on (its affinity mask on Linux) up to
// kMaxThreads, or the limit set below.
int32_t ThreadCount();

// 0 (the default) follows the machine; n >= 1 uses exactly min(n, kMaxThreads) threads. For the tests and
// the benchmark, which compare one thread with many; set it while no decode runs.
void SetThreadLimit(int32_t limit);

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // The number of distinct `slot` values Run passes: one per thread that may take part (helpers started
  // under an earlier, higher limit included).
  int32_t Slots() const { return std::max(ThreadCount(), int32_t(helpers_.size()) + 1); }

  // Runs task(i, slot) for every i below count, each exactly once, and returns when all have finished. Tasks
  // running at the same time have different slots, so a slot can index per-thread scratch state. Exceptions
  // (std::bad_alloc) are caught in the helpers and the first one is thrown again here.
  void Run(size_t count, const std::function<void(size_t, int32_t)>& task);

 private:
  void Start(int32_t helpers);
  void HelperLoop(int32_t slot, uint64_t seen);
  void Drain(int32_t slot);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t, int32_t)>* task_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;          // the next task index to hand out, under mutex_
  int32_t busy_ = 0;         // helpers inside the current job
  uint64_t generation_ = 0;  // counts jobs, so a helper takes each job at most once
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace jpeg2000
