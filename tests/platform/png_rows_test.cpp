// PNG row filtering: the vector form writes the bytes and costs of the byte-at-a-time form for every
// row width and pixel size around its 16-byte steps, and the filtered bytes give the row back under
// the reconstruction of ISO/IEC 15948 9.2.
#include "platform/posix/png_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using platform::png::FilterRow;
using platform::png::FilterRowPortable;
using platform::png::RowCosts;

enum class Content { random, flat, extremes, gradient };

std::vector<uint8_t> MakeRow(Content content, size_t n, std::mt19937& rng, int shift) {
  std::vector<uint8_t> row(n);
  for (size_t i = 0; i < n; ++i) {
    switch (content) {
      case Content::random: row[i] = uint8_t(rng()); break;
      case Content::flat: row[i] = uint8_t(77 + shift); break;
      case Content::extremes: row[i] = ((i + size_t(shift)) / 3) % 2 ? 255 : 0; break;
      case Content::gradient: row[i] = uint8_t(i * 5 + size_t(shift) * 3); break;
    }
  }
  return row;
}

int Predict(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

TEST(PngRows, VectorFormWritesThePortableBytesAndCosts) {
  std::mt19937 rng(15948);
  for (size_t bpp : {size_t(1), size_t(3)}) {
    for (size_t n : {1, 2, 3, 4, 15, 16, 17, 18, 19, 31, 32, 33, 48, 49, 100, 2048 * 3}) {
      if (n % bpp) continue;
      for (Content content : {Content::random, Content::flat, Content::extremes, Content::gradient}) {
        SCOPED_TRACE(testing::Message() << "bpp " << bpp << " bytes " << n << " content " << int(content));
        const std::vector<uint8_t> above = MakeRow(content, n, rng, 0);
        const std::vector<uint8_t> row = MakeRow(content, n, rng, 1);
        // One guard byte past each output catches a write past the row.
        std::vector<uint8_t> up(n + 1, 0xA5), paeth(n + 1, 0xA5), upPortable(n + 1, 0xA5), paethPortable(n + 1, 0xA5);
        const RowCosts costs = FilterRow(row.data(), above.data(), n, bpp, up.data(), paeth.data());
        const RowCosts portable =
            FilterRowPortable(row.data(), above.data(), n, bpp, upPortable.data(), paethPortable.data());
        EXPECT_EQ(up, upPortable);
        EXPECT_EQ(paeth, paethPortable);
        EXPECT_EQ(costs.up, portable.up);
        EXPECT_EQ(costs.paeth, portable.paeth);
        EXPECT_EQ(up[n], 0xA5);
        EXPECT_EQ(paeth[n], 0xA5);

        // A decoder's reconstruction gives the row back from either filter.
        std::vector<uint8_t> back(n);
        for (size_t i = 0; i < n; ++i) back[i] = uint8_t(up[i] + above[i]);
        EXPECT_EQ(back, row);
        for (size_t i = 0; i < n; ++i) {
          const int a = i >= bpp ? back[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
          back[i] = uint8_t(paeth[i] + Predict(a, above[i], c));
        }
        EXPECT_EQ(back, row);
      }
    }
  }
}

}  // namespace
