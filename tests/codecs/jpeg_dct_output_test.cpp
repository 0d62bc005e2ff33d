#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codecs/jpeg_dct/output.h"
#include "codecs/jpeg_dct/scan_decoder.h"

namespace {

struct Sampling {
  int32_t h, v;
};

struct OutputCase {
  const char* name;
  std::vector<Sampling> components;
  int32_t precision;
  int32_t bytesPerSample;
};

// A frame's planes filled with random samples of its precision, written out in every vector form
// the build and the processor have and in none: the upsampled and interleaved bytes must agree,
// for widths that leave every tail of the vector loops (and none) to the scalar ones.
TEST(JpegDctOutput, VectorFormsWriteTheBytesOfTheScalarForm) {
  const OutputCase cases[] = {
      {"YCbCr 4:2:0, 8-bit", {{2, 2}, {1, 1}, {1, 1}}, 8, 1},
      {"YCbCr 4:2:2, 8-bit", {{2, 1}, {1, 1}, {1, 1}}, 8, 1},
      {"YCbCr 4:4:4, 8-bit", {{1, 1}, {1, 1}, {1, 1}}, 8, 1},
      {"grey, 8-bit", {{1, 1}}, 8, 1},
      {"YCbCr 4:2:0, 12-bit into two bytes", {{2, 2}, {1, 1}, {1, 1}}, 12, 2},
      {"YCbCr 4:2:0, 12-bit, low bytes kept", {{2, 2}, {1, 1}, {1, 1}}, 12, 1},
      {"four components 4:2:0, 12-bit into four bytes", {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, 12, 4},
  };
  const int32_t widths[] = {1, 2, 3, 9, 16, 17, 33, 34, 47, 64, 65, 97, 203, 256};
  std::mt19937 rng(11);
  for (const OutputCase& c : cases) {
    for (const int32_t columns : widths) {
      for (const int32_t lines : {1, 7, 18}) {
        jpegdct::FrameHeader header;
        header.kind = jpegdct::FrameKind::extended;
        header.precision = c.precision;
        header.lines = lines;
        header.samplesPerLine = columns;
        header.componentCount = int32_t(c.components.size());
        for (size_t k = 0; k < c.components.size(); ++k) {
          header.components[k].h = c.components[k].h;
          header.components[k].v = c.components[k].v;
        }
        // Tens of KiB of tables: not on the stack.
        const auto state = std::make_unique<jpegdct::FrameState>();
        jpegdct::FrameState& frame = *state;
        ASSERT_EQ(jpegdct::PrepareFrame(frame, header, lines, false), DecodeStatus::ok);
        std::uniform_int_distribution<int> sample(0, (1 << c.precision) - 1);
        for (int32_t k = 0; k < header.componentCount; ++k)
          for (uint16_t& s : frame.planes[size_t(k)].samples) s = uint16_t(sample(rng));
        ByteBuffer expected, actual;
        jpegdct::SetOutputForms(jpegdct::OutputForms::scalar);
        jpegdct::SizeFrameOutput(frame, c.bytesPerSample, expected);
        jpegdct::WriteFrameRows(frame, c.bytesPerSample, 0, lines, expected);
        for (const jpegdct::OutputForms forms : {jpegdct::OutputForms::baseline, jpegdct::OutputForms::best}) {
          jpegdct::SetOutputForms(forms);
          actual.assign(expected.size(), 0xA5);
          jpegdct::WriteFrameRows(frame, c.bytesPerSample, 0, lines, actual);
          ASSERT_EQ(actual, expected) << c.name << ", " << columns << " x " << lines << ", forms " << int(forms);
        }
        jpegdct::SetOutputForms(jpegdct::OutputForms::best);
      }
    }
  }
}

}  // namespace
