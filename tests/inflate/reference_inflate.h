/*
 * Decodes a raw deflate stream block by block until one marked final ends. Inflate reads each
 * block header through a shared Bits reader, copies stored blocks straight from the input, and
 * hands Huffman blocks to Codes with two tables from Build. Codes turns symbols found by Decode
 * into literals and matches copied from the output itself, so bytes already in the buffer count as
 * reachable history. Failure returns false at once and leaves what was appended before it.
 */
#pragma once
// A deliberately plain RFC 1951 decoder for the tests: a 32-bit bit buffer loaded one byte at a
// time when a request needs it, Huffman symbols found one bit at a time by the canonical walk,
// every output byte appended on its own. InflateRaw must give the same bytes and the same result
// on every input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

namespace reference {

struct Bits {
  const uint8_t* in;
  size_t length;
  size_t position = 0;
  uint32_t buffer = 0;
  int count = 0;
  bool exhausted = false;

  // Returns the next n bits, the first one read as the lowest. Running out sets exhausted, which
  // is never cleared, and returns 0, so callers may take several fields and check once afterwards.
  uint32_t Take(int n) {
    while (count < n) {
      if (position >= length) {
        exhausted = true;
        return 0;
      }
      buffer |= uint32_t(in[position++]) << count;
      count += 8;
    }
    uint32_t value = n == 0 ? 0 : buffer & ((1u << n) - 1);
    buffer = n == 32 ? 0 : buffer >> n;
    count -= n;
    return value;
  }
};

struct Table {
  int counts[16] = {};
  std::vector<int> symbols;
};

// Lists the coded symbols by length, then by value, which is canonical code order. Lengths {2, 1,
// 0, 2} give symbols 1, 0, 3 with counts[1] = 1 and counts[2] = 2.
inline Table Build(const uint8_t* lengths, int n) {
  Table t;
  for (int s = 0; s < n; ++s) ++t.counts[lengths[s]];
  t.counts[0] = 0;
  for (int len = 1; len <= 15; ++len)
    for (int s = 0; s < n; ++s)
      if (lengths[s] == len) t.symbols.push_back(s);
  return t;
}

// At each length, first is the lowest code and index the number of shorter codes. With symbols 1,
// 0, 3 from lengths {2, 1, 0, 2}, bits 1, 1 reach code 3 with first 2 and index 1, giving
// symbols[2] = 3. Returns -1 for a pattern without a code as well as for the end of input.
inline int Decode(Bits& bits, const Table& t) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    code |= int(bits.Take(1));
    if (bits.exhausted) return -1;
    int count = t.counts[len];
    if (code - first < count) return t.symbols[size_t(index + (code - first))];
    index += count;
    first = (first + count) * 2;
    code <<= 1;
  }
  return -1;
}

inline bool Codes(Bits& bits, const Table& lit, const Table& dist, ByteBuffer& out) {
  static const int lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int dbase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                              193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int dext[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    int symbol = Decode(bits, lit);
    if (symbol < 0) return false;
    if (symbol < 256) {
      out.push_back(uint8_t(symbol));
    } else if (symbol == 256) {
      return true;
    } else {
      if (symbol >= 286) return false;
      size_t len = size_t(lbase[symbol - 257]) + bits.Take(lext[symbol - 257]);
      int d = Decode(bits, dist);
      if (d < 0 || d >= 30) return false;
      size_t distance = size_t(dbase[d]) + bits.Take(dext[d]);
      // Covers the extra bits of both length and distance, before anything of the match is
      // written.
      if (bits.exhausted) return false;
      if (distance > out.size()) return false;
      // The source moves along with the growing output, so a match may overlap itself: distance 1
      // repeats the last byte len times.
      for (size_t i = 0; i < len; ++i) out.push_back(out[out.size() - distance]);
    }
  }
}

inline bool Inflate(const uint8_t* in, size_t length, ByteBuffer& out) {
  Bits bits{in, length};
  for (;;) {
    int final = int(bits.Take(1));
    int type = int(bits.Take(2));
    if (bits.exhausted) return false;
    if (type == 0) {
      // Take loads a byte only when it needs one, so what is left here is under eight bits of the
      // current byte and position already stands at the next byte boundary.
      bits.buffer = 0;
      bits.count = 0;
      if (length - bits.position < 4) return false;
      // The two bytes after the length, its complement, are stepped over without being compared.
      size_t len = size_t(in[bits.position]) | size_t(in[bits.position + 1]) << 8;
      bits.position += 4;
      if (length - bits.position < len) return false;
      out.insert(out.end(), in + bits.position, in + bits.position + len);
      bits.position += len;
    } else if (type == 1) {
      uint8_t lengths[288];
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      // Patterns 30 and 31 get no code here, so Decode returns -1 for them.
      uint8_t dl[30];
      for (uint8_t& l : dl) l = 5;
      if (!Codes(bits, Build(lengths, 288), Build(dl, 30), out)) return false;
    } else if (type == 2) {
      int nlen = int(bits.Take(5)) + 257, ndist = int(bits.Take(5)) + 1, ncode = int(bits.Take(4)) + 4;
      if (bits.exhausted || nlen > 286 || ndist > 30) return false;
      static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      // 286 + 30 lengths at most. The first 19 entries serve the code-length code until lencode is
      // built, then the loop below overwrites them.
      uint8_t lengths[316] = {};
      for (int i = 0; i < ncode; ++i) lengths[order[i]] = uint8_t(bits.Take(3));
      Table lencode = Build(lengths, 19);
      int n = 0;
      while (n < nlen + ndist) {
        int symbol = Decode(bits, lencode);
        if (symbol < 0) return false;
        if (symbol < 16) {
          lengths[n++] = uint8_t(symbol);
        } else {
          int value = 0, repeat;
          if (symbol == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = 3 + int(bits.Take(2));
          } else if (symbol == 17) {
            repeat = 3 + int(bits.Take(3));
          } else {
            repeat = 11 + int(bits.Take(7));
          }
          // A repeat may run on from the literal lengths into the distance lengths, but not past
          // their total: at n = 250 of 258, a repeat of 11 fails.
          if (n + repeat > nlen + ndist) return false;
          while (repeat--) lengths[n++] = uint8_t(value);
        }
      }
      if (!Codes(bits, Build(lengths, nlen), Build(lengths + nlen, ndist), out)) return false;
    } else {
      return false;
    }
    if (final) return true;
  }
}

}  // namespace reference
