// The platform image codec meets an allocation failure anywhere in its work by failing (false, or
// std::bad_alloc for the export to map) and releasing every library object it made: libpng,
// libjpeg-turbo and OpenJPEG state and their buffers. Each allocation of a call is failed in turn.
// Leaks are caught by LeakSanitizer (the asan preset) after every call; without it the test still
// shows that no failure escapes as anything but false or std::bad_alloc, nor ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUORLITH_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORLITH_LEAK_CHECK 1
#endif
#endif
#ifdef QUORLITH_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "base/byte_buffer.h"
#include "platform/image_codec.h"

namespace {

// The number of allocations to let through before one fails; below 0, none fails.
std::atomic<long> gAllocationsBeforeFailure{-1};
std::atomic<bool> gFailureInjected{false};

}  // namespace

// The replacements pair malloc with free, which gcc cannot tell from a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  const long left = gAllocationsBeforeFailure.load();
  if (left == 0) {
    gAllocationsBeforeFailure = -1;
    gFailureInjected = true;
    throw std::bad_alloc();
  }
  if (left > 0) gAllocationsBeforeFailure = left - 1;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// True when LeakSanitizer finds memory that nothing points to any more; always false without it.
bool Leaked() {
#ifdef QUORLITH_LEAK_CHECK
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

ByteBuffer ReadData(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + name, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A bottom-up bitmap file of 8 (gray palette) or 24 bits with a gradient, rows padded to 4 bytes.
ByteBuffer Bitmap(int32_t columns, int32_t rows, int bits) {
  const uint32_t offset = bits == 8 ? 1078 : 54;
  const uint32_t stride = (uint32_t(columns) * uint32_t(bits / 8) + 3) & ~3u;
  ByteBuffer b(offset + size_t(stride) * size_t(rows), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, uint32_t(columns));
  put32(22, uint32_t(rows));
  b[26] = 1;
  b[28] = uint8_t(bits);
  if (bits == 8)
    for (uint32_t i = 0; i < 256; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
  for (size_t i = offset; i < b.size(); ++i) b[i] = uint8_t(i * 7);
  return b;
}

struct Input {
  std::string name;
  ByteBuffer bytes;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs = {
      {"gray bitmap", Bitmap(37, 23, 8)},
      {"colour bitmap", Bitmap(29, 31, 24)},
      {"JPEG 2000 codestream", ReadData("jpeg2000/rgb8_53_rct.j2k")},
      {"JP2 file", ReadData("jpeg2000/gray8_jp2.jp2")},
  };
  // PNG and JPEG inputs: the bitmaps as this codec writes them, made before any failure is armed.
  for (size_t i = 0; i < 2; ++i) {
    for (ImageFormat format : {ImageFormat::png, ImageFormat::jpeg}) {
      Input made{inputs[i].name + (format == ImageFormat::jpeg ? " as JPEG" : " as PNG"), {}};
      if (platform::EncodeImageFile(inputs[i].bytes.data(), inputs[i].bytes.size(), format, made.bytes))
        inputs.push_back(std::move(made));
    }
  }
  return inputs;
}

TEST(ImageCodecAllocationFailure, EveryFailedAllocationFailsTheCallAndLeaksNothing) {
  const std::vector<Input> inputs = Inputs();
  ASSERT_EQ(inputs.size(), 8u) << "an input could not be made";
  for (const Input& input : inputs) {
    ASSERT_FALSE(input.bytes.empty()) << input.name;
    for (ImageFormat format : {ImageFormat::png, ImageFormat::jpeg}) {
      const std::string what = input.name + (format == ImageFormat::jpeg ? " to JPEG" : " to PNG");
      ByteBuffer expected;
      ASSERT_TRUE(platform::EncodeImageFile(input.bytes.data(), input.bytes.size(), format, expected)) << what;
      for (long allowed = 0;; ++allowed) {
        bool ok = false, threw = false;
        {
          ByteBuffer out;
          gFailureInjected = false;
          gAllocationsBeforeFailure = allowed;
          try {
            ok = platform::EncodeImageFile(input.bytes.data(), input.bytes.size(), format, out);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          gAllocationsBeforeFailure = -1;
          if (ok) {
            EXPECT_EQ(out, expected) << what;
          }
        }
        EXPECT_FALSE(Leaked()) << what << ": leaked with allocation " << allowed << " failed";
        if (!gFailureInjected) {
          EXPECT_TRUE(ok && !threw) << what;  // every allocation went through: the call succeeds
          break;
        }
        EXPECT_FALSE(ok) << what << ": succeeded although allocation " << allowed << " failed";
      }
    }
  }
}

}  // namespace
