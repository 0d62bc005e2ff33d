#pragma once
// Temporary files for tests that go through the file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/byte_buffer.h"

namespace testing_files {

inline std::filesystem::path TempFolder() {
  static std::filesystem::path folder = [] {
    auto base = std::filesystem::temp_directory_path() /
                ("quorlith-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(std::hash<std::string>{}(std::filesystem::current_path().string())));
    std::filesystem::create_directories(base);
    return base;
  }();
  return folder;
}

inline std::filesystem::path WriteTemp(const std::string& name, const ByteBuffer& bytes) {
  auto path = TempFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

inline ByteBuffer ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteBuffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::u16string U16(const std::filesystem::path& path) {
  std::u16string out;
  for (char c : path.string()) out += char16_t(static_cast<unsigned char>(c));
  return out;
}

}  // namespace testing_files
