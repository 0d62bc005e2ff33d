#include "dictionary/uid_names.h"

#include "dictionary/uid_table.h"

std::string_view UidName(std::string_view uid) {
  // Whole-string equality: "1.2.840.10008.1.2.1" must never match the deflated syntax's prefix.
  for (const UidRow& row : kUidNames)
    if (row.uid == uid) return row.name;
  return {};
}
