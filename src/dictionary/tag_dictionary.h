#pragma once
// The tag dictionary: VR and keyword of the PS3.6 data elements this system knows.
#include <cstdint>
#include <string_view>

struct DictionaryEntry {
  uint16_t group;
  uint16_t element;
  char vr[3];
  const char* keyword;
};

// The row for (group, element); repeating groups 50xx and 60xx find their base group's row.
const DictionaryEntry* LookupTag(uint16_t group, uint16_t element);

// The keyword to show for a tag; never empty.
std::string_view TagKeyword(uint16_t group, uint16_t element);
