// An inflated size beyond the memory the process may have ends in std::bad_alloc for the caller
// to map, never in a crash or a silently short result.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "deflate_streams.h"
#include "dicom/inflate.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORLITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORLITH_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// One fixed block: a literal 0, then matches of 258 at distance 1 for as long as the stream
// goes (no end of block): about 160 output bytes per input byte.
ByteBuffer ZeroBomb(size_t groups) {
  deflate_streams::BitWriter w;
  w.Put(1, 1).Put(1, 2).FixedSymbol(0);
  for (int i = 0; i < 16; ++i) w.FixedSymbol(285).Code(0, 5);
  // From bit 11 on, eight 13-bit matches fill 13 whole bytes: bytes 2..14 repeat.
  ByteBuffer stream(w.bytes.begin(), w.bytes.begin() + 15);
  for (size_t g = 0; g < groups; ++g) stream.insert(stream.end(), w.bytes.begin() + 2, w.bytes.begin() + 15);
  return stream;
}

void InflateBeyondTheAddressSpaceLimit() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const ByteBuffer stream = ZeroBomb((size_t(400) << 20) / (8 * 258));  // about 400 MiB of output
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(pages) * 4096 + (rlim_t(96) << 20);
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  try {
    ByteBuffer out;
    InflateRaw(stream, out);
  } catch (const std::bad_alloc&) {
    std::exit(0);
  }
  std::exit(1);
}

TEST(InflateAllocationTest, OutputBeyondAvailableMemoryThrowsBadAlloc) {
#ifdef QUORLITH_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InflateBeyondTheAddressSpaceLimit(), testing::ExitedWithCode(0), "");
}

TEST(InflateAllocationTest, BombPatternDecodesToZeros) {
  const ByteBuffer stream = ZeroBomb(4);
  ByteBuffer out;
  EXPECT_FALSE(InflateRaw(stream, out));  // no end of block
  EXPECT_EQ(out.size(), 1 + 258u * (8 + 8 * 4));
  for (uint8_t b : out) ASSERT_EQ(b, 0);
}

}  // namespace
