#pragma once
// One process-wide budget of helper threads. Work that shares itself out (the pictures made while an archive
// opens, the code-blocks and wavelet passes of a JPEG 2000 frame) takes its helpers from here, so that nested
// sharing (several opening threads, each decoding a frame with helpers of its own) never keeps more threads
// busy than the machine has cores. The calling thread is never counted: it always works, whatever the budget
// grants, so nothing ever waits for a helper and every result stays the same whatever the count.
#include <cstdint>

// The cores this process may run on, at least 1: on Linux those of its affinity mask (taskset, cgroup
// cpusets), which the machine's count ignores, since more threads than that only take turns on the same cores;
// elsewhere the machine's.
int32_t UsableCores();

// The most threads the budget lets work at once, the calling thread included: the usable cores up to 8,
// or the limit set below.
int32_t ThreadBudgetCapacity();

// 0 (the default) follows the machine; n >= 1 lets min(n, 8) threads work at once. For the tests and the
// benchmark; set it while nothing runs.
void SetThreadBudgetLimit(int32_t limit);

// Takes up to `wanted` helpers (0 when none is free) and returns how many were granted. Each granted helper is
// given back with ReleaseHelperThreads once it has been joined.
int32_t AcquireHelperThreads(int32_t wanted);
void ReleaseHelperThreads(int32_t count);

// Helpers granted and not yet given back, and the most there have been at once since the last reset.
int32_t HelperThreadsInUse();
int32_t HelperThreadsPeak();
void ResetHelperThreadsPeak();
