#pragma once
// A small T.81 process 14 encoder for tests: the peers' encoders write no restart intervals, no
// selection value 0 and no category 16, so those streams are made here. Written pixel by pixel
// from T.81 H.1 as plainly as possible.
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

namespace ljpeg_writer {

// A DC table for categories 0 to 16: categories 0-13 have 4-bit codes 0000-1101, 14-16 the 5-bit
// codes 11100-11110. All-ones sequences match no code.
struct Table {
  uint8_t counts[16] = {0, 0, 0, 14, 3};
  std::vector<uint8_t> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

inline void Segment(ByteBuffer& s, uint8_t marker, const ByteBuffer& payload) {
  s.push_back(0xFF);
  s.push_back(marker);
  const size_t length = payload.size() + 2;
  s.push_back(uint8_t(length >> 8));
  s.push_back(uint8_t(length));
  s.insert(s.end(), payload.begin(), payload.end());
}

inline ByteBuffer DhtPayload(uint8_t classAndId, const Table& table) {
  ByteBuffer p{classAndId};
  p.insert(p.end(), table.counts, table.counts + 16);
  p.insert(p.end(), table.values.begin(), table.values.end());
  return p;
}

struct Image {
  int32_t precision = 12;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t components = 1;
  int32_t selection = 1;
  int32_t pointTransform = 0;
  uint32_t restartInterval = 0;
  std::vector<uint16_t> samples;  // pixel-interleaved, already divided by 2^Pt
};

struct BitWriter {
  ByteBuffer& out;
  uint32_t word = 0;
  int bits = 0;
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      word = word << 1 | ((value >> i) & 1);
      if (++bits == 8) {
        out.push_back(uint8_t(word));
        if (uint8_t(word) == 0xFF) out.push_back(0x00);
        word = 0;
        bits = 0;
      }
    }
  }
  void PadWithOnes() {
    while (bits != 0) Put(1, 1);
  }
};

// Canonical codes of `table` (T.81 Annex C), indexed by value.
inline void Codes(const Table& table, uint32_t code[17], int length[17]) {
  uint32_t c = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < table.counts[l - 1]; ++n, ++k) {
      if (table.values[k] <= 16) {
        code[table.values[k]] = c;
        length[table.values[k]] = l;
      }
      ++c;
    }
    c <<= 1;
  }
}

// The entropy-coded data of the scan, with RSTm markers.
inline ByteBuffer EntropyData(const Image& image, const Table& table) {
  uint32_t code[17] = {};
  int length[17] = {};
  Codes(table, code, length);
  ByteBuffer out;
  BitWriter writer{out};
  const int32_t nf = image.components;
  const int64_t pixels = int64_t(image.columns) * image.rows;
  int64_t start = 0;
  int marker = 0;
  auto at = [&](int64_t pixel, int32_t k) { return int32_t(image.samples[size_t(pixel * nf + k)]); };
  for (int64_t i = 0; i < pixels; ++i) {
    if (image.restartInterval != 0 && i - start == int64_t(image.restartInterval)) {
      writer.PadWithOnes();
      out.push_back(0xFF);
      out.push_back(uint8_t(0xD0 + marker));
      marker = (marker + 1) % 8;
      start = i;
    }
    const int64_t column = i % image.columns;
    for (int32_t k = 0; k < nf; ++k) {
      int32_t prediction;
      if (i == start) {
        prediction = 1 << (image.precision - image.pointTransform - 1);
      } else if (i - start < image.columns) {
        prediction = column == 0 ? 0 : at(i - 1, k);
      } else if (column == 0) {
        prediction = at(i - image.columns, k);
      } else {
        const int32_t a = at(i - 1, k), b = at(i - image.columns, k), c = at(i - image.columns - 1, k);
        switch (image.selection) {
          case 0: prediction = 0; break;
          case 1: prediction = a; break;
          case 2: prediction = b; break;
          case 3: prediction = c; break;
          case 4: prediction = a + b - c; break;
          case 5: prediction = a + ((b - c) >> 1); break;
          case 6: prediction = b + ((a - c) >> 1); break;
          default: prediction = (a + b) >> 1; break;
        }
      }
      int32_t difference = (at(i, k) - prediction) & 0xFFFF;
      if (difference > 32768) difference -= 65536;
      int category = 0;
      for (int32_t m = difference < 0 ? -difference : difference; m != 0; m >>= 1) ++category;
      writer.Put(code[category], length[category]);
      if (category != 0 && category != 16) {
        const int32_t bits = difference < 0 ? difference + (1 << category) - 1 : difference;
        writer.Put(uint32_t(bits), category);
      }
    }
  }
  writer.PadWithOnes();
  return out;
}

// SOI, DHT (table 0), SOF3, optional DRI, SOS, the entropy data and EOI.
inline ByteBuffer Stream(const Image& image, const Table& table = Table()) {
  ByteBuffer s{0xFF, 0xD8};
  Segment(s, 0xC4, DhtPayload(0x00, table));
  ByteBuffer sof{uint8_t(image.precision),    uint8_t(image.rows >> 8), uint8_t(image.rows),
                 uint8_t(image.columns >> 8), uint8_t(image.columns),   uint8_t(image.components)};
  for (int32_t k = 0; k < image.components; ++k) sof.insert(sof.end(), {uint8_t(k + 1), 0x11, 0x00});
  Segment(s, 0xC3, sof);
  if (image.restartInterval != 0) {
    Segment(s, 0xDD, {uint8_t(image.restartInterval >> 8), uint8_t(image.restartInterval)});
  }
  ByteBuffer sos{uint8_t(image.components)};
  for (int32_t k = 0; k < image.components; ++k) sos.insert(sos.end(), {uint8_t(k + 1), 0x00});
  sos.insert(sos.end(), {uint8_t(image.selection), 0x00, uint8_t(image.pointTransform)});
  Segment(s, 0xDA, sos);
  const ByteBuffer data = EntropyData(image, table);
  s.insert(s.end(), data.begin(), data.end());
  s.push_back(0xFF);
  s.push_back(0xD9);
  return s;
}

}  // namespace ljpeg_writer
