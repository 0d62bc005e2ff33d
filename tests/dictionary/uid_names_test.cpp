// UID names: whole, exact matching over the 70 well-known UIDs.
#include "dictionary/uid_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dicom/values.h"
#include "dictionary/uid_table.h"

namespace {

TEST(UidNamesTest, TableHoldsSeventyDistinctUids) {
  EXPECT_EQ(std::size(kUidNames), 70u);
  std::set<std::string_view> uids;
  for (const UidRow& row : kUidNames) {
    EXPECT_TRUE(uids.insert(row.uid).second) << row.uid;
    EXPECT_FALSE(row.name.empty()) << row.uid;
    EXPECT_EQ(UidName(row.uid), row.name);
  }
}

struct UidCase {
  std::string_view uid;
  std::string_view name;
};

// A UID that is a prefix of another (and the other way round) must name only its own row.
constexpr UidCase kCases[] = {
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless"},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.4", "Ophthalmic Tomography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.1.2.4.5", ""},
    {"1.2.840.10008.1.2.1.9", ""},
    {"1.2.840.10008.1.2.1.999", ""},
    {"1.2.840.10008.1.2.1 ", ""},
    {" 1.2.840.10008.1.2.1", ""},
    {"1.2.840.10008.5.1.4.1.1.77.1.5", ""},
    {"", ""},
    {"1.2.3.4", ""},
};

TEST(UidNamesTest, MatchesWholeUidsOnly) {
  for (const UidCase& c : kCases) EXPECT_EQ(UidName(c.uid), c.name) << '"' << c.uid << '"';
}

TEST(UidNamesTest, NulPaddedUidIsFoundOnlyAfterTrimming) {
  const std::string padded("1.2.840.10008.1.2.1\0", 20);
  EXPECT_TRUE(UidName(padded).empty());
  EXPECT_EQ(UidName(TrimValue(padded)), "Explicit VR Little Endian");
}

}  // namespace
