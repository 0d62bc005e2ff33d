#pragma once
// Shared by the JPEG-LS tests: committed streams and CharLS's decode of them.
#include <charls/charls.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadJpegLsFixture(const std::string& name) {
  std::ifstream file(std::string(QUORLITH_TEST_DATA) + "/jpeg_ls/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// CharLS's samples of a stream, pixel-interleaved, one 16-bit value per sample.
struct PeerImage {
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t components = 0;
  int32_t bits = 0;
  std::vector<uint16_t> samples;
};

inline PeerImage DecodeWithCharls(const std::vector<uint8_t>& stream) {
  charls::jpegls_decoder decoder(stream, true);
  const charls::frame_info info = decoder.frame_info();
  const charls::interleave_mode mode = decoder.interleave_mode();
  std::vector<uint8_t> bytes(decoder.destination_size());
  decoder.decode(bytes);
  PeerImage image;
  image.rows = int32_t(info.height);
  image.columns = int32_t(info.width);
  image.components = info.component_count;
  image.bits = info.bits_per_sample;
  const size_t pixels = size_t(info.width) * info.height;
  const size_t count = pixels * size_t(info.component_count);
  image.samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // CharLS gives non-interleaved frames as planes and the others pixel-interleaved.
    size_t source = i;
    if (mode == charls::interleave_mode::none) {
      source = (i % size_t(info.component_count)) * pixels + i / size_t(info.component_count);
    }
    image.samples[i] =
        info.bits_per_sample > 8 ? uint16_t(bytes[2 * source] | bytes[2 * source + 1] << 8) : bytes[source];
  }
  return image;
}
