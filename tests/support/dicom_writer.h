#pragma once
// A tiny DICOM writer for tests: builds data sets element by element in any of the encodings.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace testing_dicom {

constexpr uint32_t kUndefined = 0xFFFFFFFF;

class Writer {
 public:
  explicit Writer(bool explicitVr = true, bool bigEndian = false) : explicitVr_(explicitVr), bigEndian_(bigEndian) {}

  ByteBuffer bytes;

  Writer& U16(uint16_t v) {
    if (bigEndian_) {
      bytes.push_back(uint8_t(v >> 8));
      bytes.push_back(uint8_t(v));
    } else {
      bytes.push_back(uint8_t(v));
      bytes.push_back(uint8_t(v >> 8));
    }
    return *this;
  }
  Writer& U32(uint32_t v) {
    if (bigEndian_) {
      U16(uint16_t(v >> 16));
      U16(uint16_t(v));
    } else {
      U16(uint16_t(v));
      U16(uint16_t(v >> 16));
    }
    return *this;
  }
  Writer& Raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Writer& Raw(const ByteBuffer& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  // An element header; `length` may be kUndefined.
  Writer& Header(uint16_t group, uint16_t element, std::string_view vr, uint32_t length) {
    U16(group).U16(element);
    if (explicitVr_) {
      Raw(vr.substr(0, 2));
      if (IsLong(vr)) {
        U16(0).U32(length);
      } else {
        U16(uint16_t(length));
      }
    } else {
      U32(length);
    }
    return *this;
  }

  // A complete element with its value (padded to even length with `pad` when asked).
  Writer& Element(uint16_t group, uint16_t element, std::string_view vr, std::string_view value) {
    Header(group, element, vr, uint32_t(value.size()));
    return Raw(value);
  }
  Writer& Text(uint16_t group, uint16_t element, std::string_view vr, std::string value) {
    if (value.size() % 2) value += (vr == "UI" ? '\0' : ' ');
    return Element(group, element, vr, value);
  }
  Writer& US(uint16_t group, uint16_t element, std::vector<uint16_t> values) {
    Header(group, element, "US", uint32_t(values.size() * 2));
    for (uint16_t v : values) U16(v);
    return *this;
  }
  Writer& UL(uint16_t group, uint16_t element, uint32_t value) {
    Header(group, element, "UL", 4);
    return U32(value);
  }
  Writer& Bytes(uint16_t group, uint16_t element, std::string_view vr, const ByteBuffer& value) {
    Header(group, element, vr, uint32_t(value.size()));
    return Raw(value);
  }

  Writer& Item(uint32_t length = kUndefined) { return U16(0xFFFE).U16(0xE000).U32(length); }
  Writer& ItemEnd() { return U16(0xFFFE).U16(0xE00D).U32(0); }
  Writer& SequenceEnd() { return U16(0xFFFE).U16(0xE0DD).U32(0); }

  static bool IsLong(std::string_view vr) {
    for (const char* code : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UN", "UC", "UR", "UT", "SV", "UV"})
      if (vr == code) return true;
    return false;
  }

 private:
  bool explicitVr_;
  bool bigEndian_;
};

// A 128-byte preamble, "DICM" and a meta group (explicit VR little endian) naming `transferSyntax`.
inline ByteBuffer Preamble(std::string transferSyntax, bool withGroupLength = true) {
  Writer meta;
  meta.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
  meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Text(0x0002, 0x0003, "UI", "1.2.3.4.5");
  if (!transferSyntax.empty()) meta.Text(0x0002, 0x0010, "UI", transferSyntax);
  Writer out;
  out.bytes.assign(128, 0);
  out.Raw("DICM");
  if (withGroupLength) out.UL(0x0002, 0x0000, uint32_t(meta.bytes.size()));
  out.Raw(meta.bytes);
  return out.bytes;
}

inline ByteBuffer Concat(ByteBuffer a, const ByteBuffer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `size` bytes counting up from `first` (wrapping), so that any misplaced byte shows.
inline ByteBuffer Filled(size_t size, uint8_t first) {
  ByteBuffer b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(first + i);
  return b;
}

// Encapsulated pixel data: a Basic Offset Table item with `offsets`, then one item per fragment.
inline void EncapsulatedPixelData(Writer& w, const std::vector<uint32_t>& offsets,
                                  const std::vector<ByteBuffer>& fragments) {
  w.Header(0x7FE0, 0x0010, "OB", kUndefined);
  w.Item(uint32_t(offsets.size() * 4));
  for (uint32_t o : offsets) w.U32(o);
  for (const ByteBuffer& f : fragments) w.Item(uint32_t(f.size())).Raw(f);
  w.SequenceEnd();
}

// A file of `frames` frames (NumberOfFrames) in `syntax` holding that encapsulated pixel data.
inline ByteBuffer EncapsulatedFile(const std::string& syntax, int frames, const std::vector<uint32_t>& offsets,
                                   const std::vector<ByteBuffer>& fragments, bool bigEndian = false) {
  Writer w(true, bigEndian);
  w.Text(0x0028, 0x0008, "IS", std::to_string(frames));
  EncapsulatedPixelData(w, offsets, fragments);
  return Concat(Preamble(syntax), w.bytes);
}

}  // namespace testing_dicom
