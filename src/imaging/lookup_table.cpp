#include "imaging/lookup_table.h"

#include <cmath>

#include "dicom/values.h"

namespace {

constexpr uint16_t kLutDescriptor = 0x3002;
constexpr uint16_t kLutData = 0x3006;
constexpr int64_t kMaxEntries = 65536;

}  // namespace

uint16_t LookupTable::Lookup(double value) const {
  if (entries.empty()) return 0;
  if (!(value == value)) return entries.front();
  const double index = std::floor(value) - double(firstMapped);
  if (index <= 0) return entries.front();
  if (index >= double(entries.size() - 1)) return entries.back();
  return entries[size_t(index)];
}

bool ReadLookupTable(const DicomFile& file, const std::vector<DicomElement>& item, bool signedInput,
                     LookupTable& table) {
  table = LookupTable{};
  const DicomElement* descriptor = FindElement(item, 0x0028, kLutDescriptor);
  const DicomElement* data = FindElement(item, 0x0028, kLutData);
  if (!descriptor || !data) return false;
  const std::vector<double> numbers = ElementNumbers(file, descriptor);
  if (numbers.size() < 3) return false;
  // The entry count is unsigned whatever the VR, 0 meaning 65536; as SS, 32768 and above read negative.
  int64_t count = TruncateToInt32(numbers[0]);
  if (count < 0) count += 65536;
  if (count <= 0 || count > kMaxEntries) count = kMaxEntries;
  int64_t first = TruncateToInt32(numbers[1]);
  if (signedInput && !descriptor->HasVr("SS") && first > 32767 && first < 65536) first -= 65536;
  const int32_t bits = TruncateToInt32(numbers[2]);
  if (bits < 8 || bits > 16) return false;

  uint64_t total = 0;
  const std::vector<double> words = ElementNumbers(file, data, size_t(count), total);
  table.entries.reserve(size_t(count));
  if (words.size() >= size_t(count)) {
    for (int64_t i = 0; i < count; ++i) table.entries.push_back(uint16_t(int64_t(words[size_t(i)]) & 0xFFFF));
  } else if (bits == 8 && 2 * uint64_t(words.size()) >= uint64_t(count)) {
    // 8-bit entries packed two to a word, the first in the low byte.
    for (int64_t i = 0; i < count; ++i) {
      const uint16_t word = uint16_t(int64_t(words[size_t(i / 2)]) & 0xFFFF);
      table.entries.push_back(i % 2 == 0 ? uint16_t(word & 0xFF) : uint16_t(word >> 8));
    }
  } else {
    table.entries.clear();
    return false;
  }
  const uint16_t limit = uint16_t((uint32_t(1) << bits) - 1);
  for (uint16_t& entry : table.entries)
    if (entry > limit) entry = limit;
  table.firstMapped = first;
  table.bits = bits;
  return true;
}
