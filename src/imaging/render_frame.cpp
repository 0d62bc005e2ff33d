#include "imaging/render_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/byte_reader.h"
#include "dicom/values.h"
#include "imaging/bit_float_frames.h"
#include "imaging/bitmap.h"
#include "imaging/frame_plan.h"
#include "imaging/lookup_table.h"
#include "imaging/picture_budget.h"

namespace {

uint64_t FrameBytes(const ImageDescription& d) {
  if (d.rows <= 0 || d.columns <= 0 || d.samplesPerPixel <= 0 || d.bitsAllocated <= 0) return 0;
  if (IsYbr422(d)) return NativeFrameBytes(d);
  return uint64_t(d.bitsAllocated / 8) * uint64_t(d.samplesPerPixel) * uint64_t(d.columns) * uint64_t(d.rows);
}

// t is already scaled to 0..255; half up, and anything that is not a number (a NaN from a rescale
// of "nan") gives 0 rather than an undefined conversion.
inline uint8_t ClampRound(double t) {
  if (!(t >= 0)) return 0;
  if (t > 255) return 255;
  return uint8_t(t + 0.5);
}

// YCbCr to RGB: raised to 0 when not above 0, lowered to 255 when above, then truncated.
inline uint8_t ClampTruncate(double t) {
  if (!(t > 0)) return 0;
  if (t > 255) return 255;
  return uint8_t(t);
}

// The shift that brings a sample stored below HighBit down to bit 0; 0 when HighBit lies (below
// BitsStored - 1, or the stored bits would not fit in the sample).
int32_t HighBitShift(const ImageDescription& d, int32_t width) {
  const int32_t stored = d.bitsStored;
  if (stored < 1 || stored >= width || d.highBit < stored - 1) return 0;
  const int32_t shift = d.highBit - (stored - 1);
  return shift + stored <= width ? shift : 0;
}

// 8-bit samples enter unchanged unless they are signed, fewer than 8 bits or stored above bit 0.
bool ByteSamplesAsTheyAre(const ImageDescription& d) {
  return d.pixelRepresentation == 0 && (d.bitsStored <= 0 || d.bitsStored >= 8) && HighBitShift(d, 8) == 0;
}

// The smallest and largest value BitsStored bits can hold.
void StoredRange(const ImageDescription& d, int32_t width, double& low, double& high) {
  const int32_t stored = d.bitsStored >= 1 && d.bitsStored <= width ? d.bitsStored : width;
  const double span = std::ldexp(1.0, stored);
  low = d.pixelRepresentation != 0 ? -span / 2 : 0;
  high = low + span - 1;
}

// Below this many pixels a frame is mapped sample by sample; from it on, through a table of every
// value its samples can hold (2^8 or 2^16 entries), computed with the same arithmetic.
constexpr size_t kTonePixels = size_t(1) << 16;

// The frame's samples through `tone` (a function of the sample as ReadSample gives it) into the rows.
template <typename Tone>
void MapSamples(const ImageDescription& d, const uint8_t* samples, bool bigEndian, uint8_t* pixels, uint64_t stride,
                Tone tone) {
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  if ((d.bitsAllocated == 8 || d.bitsAllocated == 16) && rows * columns >= kTonePixels) {
    // A sample's value depends on its bytes alone: each possible word is mapped once.
    const size_t width = size_t(d.bitsAllocated / 8);
    std::vector<uint8_t> table(size_t(1) << (8 * width));
    for (size_t word = 0; word < table.size(); ++word) {
      const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
      table[word] = tone(ReadSample(d, bytes, false, 0));
    }
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* row = pixels + (rows - 1 - r) * stride;
      const uint8_t* in = samples + r * columns * width;
      if (width == 1) {
        for (size_t c = 0; c < columns; ++c) row[c] = table[in[c]];
      } else if (bigEndian) {
        for (size_t c = 0; c < columns; ++c) row[c] = table[size_t(in[2 * c]) << 8 | in[2 * c + 1]];
      } else {
        for (size_t c = 0; c < columns; ++c) row[c] = table[size_t(in[2 * c + 1]) << 8 | in[2 * c]];
      }
    }
    return;
  }
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    size_t k = r * columns;
    for (size_t c = 0; c < columns; ++c, ++k) row[c] = tone(ReadSample(d, samples, bigEndian, k));
  }
}

// The smallest and largest of `value(sample)` over the frame's samples.
template <typename Value>
void SampleRange(const ImageDescription& d, const uint8_t* samples, bool bigEndian, Value value, double& low,
                 double& high) {
  low = 1e300;
  high = -1e300;
  const size_t count = size_t(d.rows) * size_t(d.columns);
  auto take = [&](double v) {
    if (v < low) low = v;
    if (v > high) high = v;
  };
  if (d.bitsAllocated == 16 && count >= kTonePixels) {
    // Each value that occurs is weighed once.
    std::vector<uint8_t> seen(size_t(1) << 16);
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* p = samples + 2 * k;
      seen[bigEndian ? size_t(p[0]) << 8 | p[1] : size_t(p[1]) << 8 | p[0]] = 1;
    }
    for (size_t word = 0; word < seen.size(); ++word) {
      if (!seen[word]) continue;
      const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
      take(value(ReadSample(d, bytes, false, 0)));
    }
    return;
  }
  for (size_t k = 0; k < count; ++k) take(value(ReadSample(d, samples, bigEndian, k)));
}

void RenderGray(const FramePlan& plan, const uint8_t* samples, bool bigEndian, uint8_t* pixels, uint64_t stride) {
  const ImageDescription& d = plan.description;
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  const bool invert = d.photometric == "MONOCHROME1";
  const uint8_t flip = invert ? 255 : 0;

  // PS3.4 N.2: Modality LUT (or rescale), then the VOI stage, then the polarity of MONOCHROME1.
  const LookupTable* modality = plan.modalityLut.get();
  const LookupTable* voi = plan.voiLut.get();

  // PS3.3 C.8.20.2.3: a FRACTIONAL segmentation's Maximum Fractional Value is a fraction of 1,
  // shown white; values above it are not defined and show white too.
  const double fractional = d.maximumFractionalValue;
  if (d.bitsAllocated == 8 && !d.hasWindow && !modality && !voi) {
    if (ByteSamplesAsTheyAre(d) && (fractional == 0 || fractional == 255)) {
      for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = pixels + (rows - 1 - r) * stride;
        const uint8_t* in = samples + r * columns;
        for (size_t c = 0; c < columns; ++c) row[c] = uint8_t(in[c] ^ flip);
      }
      return;
    }
    // Signed or narrower bytes: the range BitsStored can hold maps to 0..255, without rescale.
    double low, high;
    StoredRange(d, 8, low, high);
    if (fractional > 0) {
      low = 0;
      high = fractional;
    }
    MapSamples(d, samples, bigEndian, pixels, stride,
               [&](double v) { return uint8_t(ClampRound((v - low) / (high - low) * 255) ^ flip); });
    return;
  }

  const double slope = d.rescaleSlope, intercept = d.rescaleIntercept;
  auto modalityValue = [&](double stored) {
    return modality ? double(modality->Lookup(stored)) : stored * slope + intercept;
  };

  if (voi) {
    // PS3.3 C.11.2.1.1: the VOI LUT's output range, 0 to 2^bits - 1, spans the displayed range; its
    // high 8 bits are shown, as dcmtk shows them.
    const int shift = voi->bits - 8;
    MapSamples(d, samples, bigEndian, pixels, stride,
               [&](double v) { return uint8_t((voi->Lookup(modalityValue(v)) >> shift) ^ flip); });
    return;
  }

  if (d.hasWindow && d.voiFunction == VoiFunction::sigmoid) {
    // PS3.3 C.11.2.1.3.1: y = 255 / (1 + exp(-4 (x - c) / w)), cut to its integer part as dcmtk does.
    const double center = d.windowCenter, width = d.windowWidth;
    MapSamples(d, samples, bigEndian, pixels, stride, [&](double v) {
      const double y = 255 / (1 + std::exp(-4 * (modalityValue(v) - center) / width));
      return uint8_t(ClampTruncate(y) ^ flip);
    });
    return;
  }

  double low, high;
  if (d.hasWindow && d.voiFunction == VoiFunction::linearExact) {
    // PS3.3 C.11.2.1.3.2: c - w/2 maps to the lowest output, c + w/2 to the highest.
    low = d.windowCenter - d.windowWidth / 2;
    high = d.windowCenter + d.windowWidth / 2;
  } else if (d.hasWindow) {
    // PS3.3 C.11.2.1.2.1: the linear VOI function.
    low = d.windowCenter - 0.5 - (d.windowWidth - 1) / 2;
    high = d.windowCenter - 0.5 + (d.windowWidth - 1) / 2;
  } else if (fractional > 0) {
    low = 0;
    high = fractional;
  } else {
    SampleRange(d, samples, bigEndian, modalityValue, low, high);
  }
  double divisor = high - low;
  if (!(divisor > 0)) divisor = 1;

  MapSamples(d, samples, bigEndian, pixels, stride,
             [&](double v) { return uint8_t(ClampRound((modalityValue(v) - low) / divisor * 255) ^ flip); });
}

// PS3.3 C.7.6.3.1.5 and C.7.6.3.1.6: each sample looks up its colour in the three tables.
bool RenderPalette(const FramePlan& plan, const uint8_t* samples, bool bigEndian, uint8_t* pixels, uint64_t stride) {
  const ImageDescription& d = plan.description;
  if (!plan.palette) return false;
  const PaletteTables& palette = *plan.palette;
  const int64_t entries = palette.entries, first = palette.firstMapped;
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    size_t k = r * columns;
    for (size_t c = 0; c < columns; ++c, ++k) {
      int64_t i = int64_t(TruncateToInt32(ReadSample(d, samples, bigEndian, k))) - first;
      if (i < 0) i = 0;
      if (i >= entries) i = entries - 1;
      for (int t = 0; t < 3; ++t) {
        const uint64_t at = uint64_t(i) * uint64_t(palette.width[t]);
        uint8_t value = 0;
        const ByteReader bytes{palette.bytes[t].data(), palette.bytes[t].size()};
        if (at <= SIZE_MAX && bytes.Has(size_t(at), size_t(palette.width[t]))) {
          if (palette.width[t] == 1) {
            value = bytes.U8(size_t(at));
          } else {
            uint16_t entry = bytes.U16(size_t(at), palette.bigEndian);
            value = palette.bits <= 8 ? uint8_t(entry) : uint8_t(entry >> 8);
          }
        }
        row[3 * c + size_t(t)] = value;
      }
    }
  }
  return true;
}

// PS3.3 C.7.6.3.1.2: each pair of pixels, counted through the frame in raster order, is stored as
// Y1 Y2 Cb Cr. YBR_PARTIAL_422 is the ITU-R BT.601 studio range (Y 16-235, Cb and Cr 16-240).
void RenderYbr422(const ImageDescription& d, const uint8_t* samples, uint8_t* pixels, uint64_t stride) {
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  const uint64_t size = NativeFrameBytes(d);
  const bool partial = d.photometric == "YBR_PARTIAL_422";
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    size_t p = r * columns;
    for (size_t c = 0; c < columns; ++c, ++p) {
      const uint64_t at = uint64_t(p / 2) * 4;
      // An odd pixel count leaves the last pixel without chrominance: it is shown gray.
      const double luma = samples[at + p % 2];
      const double cb = at + 2 < size ? double(samples[at + 2]) - 128 : 0;
      const double cr = at + 3 < size ? double(samples[at + 3]) - 128 : 0;
      double red, green, blue;
      if (partial) {
        const double y = 1.1644 * (luma - 16);
        red = y + 1.5960 * cr;
        green = y - 0.3918 * cb - 0.8130 * cr;
        blue = y + 2.0172 * cb;
      } else {
        red = luma + 1.402 * cr;
        green = luma - 0.344136 * cb - 0.714136 * cr;
        blue = luma + 1.772 * cb;
      }
      // Half up as for YBR_FULL; the studio range is cut, which keeps it within 1 of dcmtk.
      const double half = partial ? 0 : 0.5;
      row[3 * c] = ClampTruncate(blue + half);
      row[3 * c + 1] = ClampTruncate(green + half);
      row[3 * c + 2] = ClampTruncate(red + half);
    }
  }
}

void RenderColour(const ImageDescription& d, const uint8_t* samples, uint8_t* pixels, uint64_t stride) {
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  const size_t n = rows * columns;
  const bool planar = d.planarConfiguration != 0;
  const bool ybr = d.photometric == "YBR_FULL";
  if (IsYbr422(d)) return RenderYbr422(d, samples, pixels, stride);
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    size_t p = r * columns;
    for (size_t c = 0; c < columns; ++c, ++p) {
      uint8_t s0, s1, s2;
      if (planar) {
        s0 = samples[p];
        s1 = samples[n + p];
        s2 = samples[2 * n + p];
      } else {
        s0 = samples[3 * p];
        s1 = samples[3 * p + 1];
        s2 = samples[3 * p + 2];
      }
      uint8_t red = s0, green = s1, blue = s2;
      if (ybr) {
        // PS3.3 C.7.6.3.1.2: YBR_FULL, the full-range ITU-R BT.601 matrix.
        const double y = s0, cb = double(s1) - 128, cr = double(s2) - 128;
        red = ClampTruncate(y + 1.402 * cr + 0.5);
        green = ClampTruncate(y - 0.344136 * cb - 0.714136 * cr + 0.5);
        blue = ClampTruncate(y + 1.772 * cb + 0.5);
      }
      row[3 * c] = blue;
      row[3 * c + 1] = green;
      row[3 * c + 2] = red;
    }
  }
}

}  // namespace

double ReadSample(const ImageDescription& d, const uint8_t* samples, bool bigEndian, size_t index) {
  if (d.bitsAllocated == 8) {
    if (ByteSamplesAsTheyAre(d)) return samples[index];
    // Shift then mask (PS3.5 8.1.1), then the sign of bit BitsStored - 1.
    const int32_t stored = d.bitsStored >= 1 && d.bitsStored <= 8 ? d.bitsStored : 8;
    const uint32_t value = (uint32_t(samples[index]) >> HighBitShift(d, 8)) & ((1u << stored) - 1);
    if (d.pixelRepresentation != 0 && (value >> (stored - 1) & 1) != 0)
      return double(int64_t(value) - (int64_t(1) << stored));
    return double(value);
  }
  if (d.bitsAllocated == 16) {
    const uint8_t* p = samples + 2 * index;
    uint32_t value = bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
    value >>= HighBitShift(d, 16);
    if (d.bitsStored < 16) value &= d.bitsStored > 0 ? (1u << d.bitsStored) - 1 : 0;
    if (d.pixelRepresentation != 0 && d.bitsStored >= 1 && d.bitsStored <= 16 && (value >> (d.bitsStored - 1) & 1) != 0)
      return double(int64_t(value) - (int64_t(1) << d.bitsStored));
    return double(value);
  }
  const uint8_t* p = samples + 4 * index;
  uint32_t value = bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  return d.pixelRepresentation != 0 ? double(int32_t(value)) : double(value);
}

bool RenderPlannedFrame(const FramePlan& plan, std::span<const uint8_t> frame, bool bigEndian, ByteBuffer& out) {
  const ImageDescription& d = plan.description;
  if (!PictureWithinBudget(d)) return false;
  const ImageClass imageClass = plan.imageClass;
  if (imageClass == ImageClass::unsupported) return false;
  const bool palette = d.samplesPerPixel == 1 && d.photometric == "PALETTE COLOR";
  if (palette && !plan.palette) return false;
  const uint64_t frameBytes = FrameBytes(d);
  if (frameBytes == 0 || frameBytes > frame.size() || !frame.data()) return false;
  const uint8_t* samples = frame.data();

  ByteBuffer bitmap;
  const int bitsPerPixel = BitmapBitsPerPixel(imageClass);
  if (!StartBitmap(bitmap, RenderedImageSize(d), d.columns, d.rows, bitsPerPixel)) return false;
  uint8_t* pixels = bitmap.data() + BitmapPixelOffset(bitsPerPixel);
  const uint64_t stride = BitmapStride(d.columns, bitsPerPixel / 8);

  if (d.samplesPerPixel == 1 && !palette) {
    RenderGray(plan, samples, bigEndian, pixels, stride);
  } else if (palette) {
    if (!RenderPalette(plan, samples, bigEndian, pixels, stride)) return false;
  } else {
    RenderColour(d, samples, pixels, stride);
  }
  out.swap(bitmap);
  return true;
}

bool RenderFrame(const DicomFile& file, const ImageDescription& d, std::span<const uint8_t> frame, bool bigEndian,
                 ByteBuffer& out) {
  FramePlan plan;
  if (PlanFrame(file, d, plan) != PlanStatus::ok) return false;
  return RenderPlannedFrame(plan, frame, bigEndian, out);
}

bool RenderNativeFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex, ByteBuffer& out,
                       PlanTables* tables) {
  if (!PictureWithinBudget(description)) return false;
  if (description.encapsulated || !description.pixelData || frameIndex < 0) return false;
  const ImageDescription d = DescribeFrame(file, description, frameIndex);
  if (HasBitSamples(d)) return RenderBitFrame(file, d, frameIndex, out);
  if (d.sampleFormat != SampleFormat::integer) return RenderFloatFrame(file, d, frameIndex, out);
  FramePlan plan;
  if (PlanFrame(file, d, plan, tables) != PlanStatus::ok) return false;
  const uint64_t frameBytes = FrameBytes(d);
  if (frameBytes == 0) return false;
  // With the frame no longer than the 32-bit length, (index + 1) x frame size stays below 2^63.
  if (frameBytes > d.pixelData->length) return false;
  const uint64_t end = (uint64_t(frameIndex) + 1) * frameBytes;
  if (end > d.pixelData->length) return false;
  const uint64_t start = uint64_t(d.pixelData->valueOffset) + end - frameBytes;
  if (start > file.DataSize() || frameBytes > file.DataSize() - start) return false;
  if (d.bitsAllocated == 8 && file.bigEndian && d.pixelData->HasVr("OW")) {
    // 8-bit samples in OW are 16-bit words to a big endian file: dcmtk reads each word's low byte,
    // stored second, as the first sample. The swapped pair never leaves the value.
    const uint64_t first = end - frameBytes;
    const uint64_t from = first & ~uint64_t(1);
    const uint64_t held = std::min<uint64_t>(d.pixelData->length, file.DataSize() - d.pixelData->valueOffset);
    const uint64_t to = std::min<uint64_t>(first + frameBytes + 1, held);
    ByteBuffer window;
    DataReader reader(file);
    if (to > from && !reader.Append(d.pixelData->valueOffset + from, to - from, window)) return false;
    ByteBuffer swapped(size_t(frameBytes), 0);
    for (size_t i = 0; i < swapped.size(); ++i) {
      const uint64_t at = (first + i) ^ 1;
      if (at >= from && at - from < window.size()) swapped[i] = window[size_t(at - from)];
    }
    return RenderPlannedFrame(plan, swapped, false, out);
  }
  // Only this frame's bytes are read, from memory or the file.
  if (const uint8_t* held = file.Resident(start, frameBytes))
    return RenderPlannedFrame(plan, std::span(held, size_t(frameBytes)), file.bigEndian, out);
  ByteBuffer frame;
  DataReader reader(file);
  if (!reader.Append(start, frameBytes, frame)) return false;
  return RenderPlannedFrame(plan, frame, file.bigEndian, out);
}
