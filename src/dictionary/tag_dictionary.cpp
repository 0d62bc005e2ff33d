#include "dictionary/tag_dictionary.h"

// Placeholder until the generated PS3.6 table lands: no rows, only the keyword fallbacks.
const DictionaryEntry* LookupTag(uint16_t, uint16_t) { return nullptr; }

std::string_view TagKeyword(uint16_t group, uint16_t element) {
  if (const DictionaryEntry* row = LookupTag(group, element)) return row->keyword;
  if (element == 0x0000) return "GenericGroupLength";
  if ((group & 1) == 0) return "Unknown";
  if (element >= 0x0010 && element <= 0x00FF) return "PrivateCreator";
  return "PrivateData";
}
