#pragma once
// Raw deflate streams for the inflate tests: made by zlib, or written bit by bit.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace deflate_streams {

// zlib's raw deflate (windowBits -15: no zlib or gzip wrapper). With `flushEvery` set, a full
// flush after every that many input bytes ends the block there, giving a multi-block stream.
inline ByteBuffer DeflateRaw(const ByteBuffer& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                             size_t flushEvery = 0) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  ByteBuffer out;
  uint8_t chunk[16384];
  size_t position = 0;
  for (;;) {
    const size_t take = flushEvery ? std::min(flushEvery, data.size() - position) : data.size() - position;
    z.next_in = const_cast<uint8_t*>(data.data()) + position;
    z.avail_in = uInt(take);
    position += take;
    const int flush = position == data.size() ? Z_FINISH : Z_FULL_FLUSH;
    int rc;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

// Bits least significant first (RFC 1951 3.1.1); Huffman codes most significant bit first.
struct BitWriter {
  ByteBuffer bytes;
  int used = 8;

  BitWriter& Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() |= uint8_t(((value >> i) & 1) << used);
      ++used;
    }
    return *this;
  }
  BitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    return *this;
  }
  BitWriter& AlignedBytes(std::string_view s) {
    used = 8;
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }

  // RFC 1951 3.2.6, the fixed literal/length code.
  BitWriter& FixedSymbol(int symbol) {
    if (symbol < 144) return Code(uint32_t(0x30 + symbol), 8);
    if (symbol < 256) return Code(uint32_t(0x190 + symbol - 144), 9);
    if (symbol < 280) return Code(uint32_t(symbol - 256), 7);
    return Code(uint32_t(0xC0 + symbol - 280), 8);
  }
  BitWriter& FixedLiterals(std::string_view s) {
    for (char c : s) FixedSymbol(uint8_t(c));
    return *this;
  }

  // A dynamic block header whose code-length code gives each of the lengths 0..15 a 4-bit code
  // (so that any literal/length and distance lengths can be sent, one symbol each).
  BitWriter& DynamicHeader(bool final, const std::vector<uint8_t>& literalLengths,
                           const std::vector<uint8_t>& distanceLengths) {
    Put(final, 1).Put(2, 2);
    Put(uint32_t(literalLengths.size() - 257), 5).Put(uint32_t(distanceLengths.size() - 1), 5).Put(15, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int symbol : order) Put(symbol < 16 ? 4 : 0, 3);
    for (uint8_t l : literalLengths) Code(l, 4);
    for (uint8_t l : distanceLengths) Code(l, 4);
    return *this;
  }
};

// Canonical codes of RFC 1951 3.2.2 for a complete or incomplete set of lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t counts[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++counts[l];
  counts[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + counts[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

inline ByteBuffer Bytes(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }

}  // namespace deflate_streams
