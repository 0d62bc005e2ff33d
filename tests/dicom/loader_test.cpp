// Loading: layout recognition, the transfer syntax table, the meta group and the code page.
#include <gtest/gtest.h>

#include "dicom/dicom_file.h"
#include "support/dicom_writer.h"
#include "support/temp_files.h"

using testing_dicom::Concat;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

struct Loaded {
  DicomFile file;
  bool ok = false;
};

Loaded Load(const ByteBuffer& bytes) {
  Loaded l;
  l.file.bytes = bytes;
  l.ok = LoadDicomBytes(l.file);
  return l;
}

ByteBuffer SimpleDataSet(bool explicitVr, bool bigEndian = false) {
  Writer w(explicitVr, bigEndian);
  w.Text(0x0008, 0x0060, "CS", "CT").Text(0x0010, 0x0010, "PN", "Doe^John");
  return w.bytes;
}

TEST(LoaderTest, MarkerWithNothingAfterItIsRefused) {
  ByteBuffer b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  EXPECT_FALSE(Load(b).ok);
}

TEST(LoaderTest, BareDataSetVrGuessFromTheFirstElement) {
  Writer ex;
  ex.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
  Loaded a = Load(ex.bytes);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.file.explicitVr);
  EXPECT_FALSE(a.file.hasPreamble);
  EXPECT_EQ(a.file.codePage, 28591u);

  Writer im(false);
  im.Text(0x0008, 0x0005, "", "ISO_IR 100");
  Loaded b = Load(im.bytes);
  EXPECT_TRUE(b.ok);
  EXPECT_FALSE(b.file.explicitVr);
  ASSERT_EQ(b.file.elements.size(), 1u);
  EXPECT_EQ(b.file.elements[0].length, 10u);
}

TEST(LoaderTest, BareDataSetsThatAreNotDicomAreRefused) {
  Writer other;
  other.Text(0x0010, 0x0010, "PN", "Doe");
  EXPECT_FALSE(Load(other.bytes).ok);
  EXPECT_FALSE(Load(SimpleDataSet(true, true)).ok);                        // big endian: first group reads 0800
  EXPECT_FALSE(Load(ByteBuffer{0x08, 0x00, 0x05, 0x00, 'C', 'S', 0}).ok);  // fewer than 8 bytes
  Writer metaOnly;
  metaOnly.UL(0x0002, 0x0000, 0);
  EXPECT_FALSE(Load(metaOnly.bytes).ok);
}

TEST(LoaderTest, PreambleWithMetaGroupOnlyLoadsWithAnEmptyDataSet) {
  Loaded l = Load(Preamble("1.2.840.10008.1.2.1"));
  EXPECT_TRUE(l.ok);
  EXPECT_TRUE(l.file.hasPreamble);
  EXPECT_EQ(l.file.metaElements.size(), 5u);
  EXPECT_TRUE(l.file.elements.empty());
}

// A UID not known, even one that begins like the big-endian or the deflated syntax, is read as
// explicit VR little endian.
TEST(LoaderTest, TransferSyntaxDecidesTheEncoding) {
  struct Case {
    std::string uid;
    bool explicitVr, bigEndian, deflated;
  } cases[] = {
      {"1.2.840.10008.1.2", false, false, false},     {"1.2.840.10008.1.2.1", true, false, false},
      {"1.2.840.10008.1.2.2", true, true, false},     {"1.2.840.10008.1.2.1.99", true, false, true},
      {"1.2.840.10008.1.2.4.50", true, false, false}, {"1.2.840.10008.1.2.2 ", true, true, false},
      {"1.2.840.10008.1.2.2.1", true, false, false},  {"1.2.840.10008.1.2.1.98", true, false, false},
      {"1.2.840.10008.1.2.4.58", true, false, false}, {"1.2.3.4", true, false, false},
  };
  for (const Case& c : cases) {
    ByteBuffer body = c.deflated ? ByteBuffer{} : SimpleDataSet(c.explicitVr, c.bigEndian);
    Loaded l = Load(Concat(Preamble(c.uid), body));
    EXPECT_TRUE(l.ok) << c.uid;
    EXPECT_EQ(l.file.explicitVr, c.explicitVr) << c.uid;
    EXPECT_EQ(l.file.bigEndian, c.bigEndian) << c.uid;
    EXPECT_EQ(l.file.deflated, c.deflated) << c.uid;
    if (!c.deflated) {
      EXPECT_EQ(l.file.elements.size(), 2u) << c.uid;
      EXPECT_TRUE(l.file.warning.empty()) << c.uid;
    }
  }
}

TEST(LoaderTest, TransferSyntaxPaddedWithNulIsTrimmed) {
  Loaded l = Load(Concat(Preamble(std::string("1.2.840.10008.1.2.2\0", 20)), SimpleDataSet(true, true)));
  EXPECT_EQ(l.file.transferSyntax, "1.2.840.10008.1.2.2");
  EXPECT_TRUE(l.file.bigEndian);
}

TEST(LoaderTest, PreambleWithoutMetaGroupGuessesFromTheBytesAfterTheMarker) {
  for (bool explicitVr : {true, false}) {
    ByteBuffer b(128, 0);
    b.insert(b.end(), {'D', 'I', 'C', 'M'});
    Loaded l = Load(Concat(b, SimpleDataSet(explicitVr)));
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(l.file.transferSyntax.empty());
    EXPECT_EQ(l.file.explicitVr, explicitVr);
    EXPECT_EQ(l.file.elements.size(), 2u);
  }
}

TEST(LoaderTest, ImplicitMetaGroupIsParsedAgainAsTheDataSet) {
  Writer meta(false);
  meta.Text(0x0002, 0x0010, "", "1.2.840.10008.1.2");
  ByteBuffer b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  Loaded l = Load(Concat(Concat(b, meta.bytes), SimpleDataSet(false)));
  EXPECT_TRUE(l.ok);
  EXPECT_TRUE(l.file.metaElements.empty());
  EXPECT_FALSE(l.file.explicitVr);
  EXPECT_EQ(l.file.elements.size(), 3u);
  EXPECT_EQ(l.file.warning, u"Invalid VR at offset 132 (tag 0002,0010)");
}

TEST(LoaderTest, SpecificCharacterSetPicksOneTerm) {
  struct Case {
    std::string value;
    uint32_t codePage;
  } cases[] = {
      {"ISO_IR 100", 28591},
      {"\\ISO 2022 IR 87", 932},
      {"ISO 2022 IR 6\\ISO 2022 IR 87", 1252},
      {"\\ISO 2022 IR 87\\ISO 2022 IR 159", 1252},
      {"ISO_IR 192", 65001},
      {"iso_ir 100", 1252},
      {"", 1252},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Text(0x0008, 0x0005, "CS", c.value).Text(0x0010, 0x0010, "PN", "Doe");
    Loaded l = Load(w.bytes);
    EXPECT_EQ(l.file.codePage, c.codePage) << c.value;
  }
}

TEST(LoaderTest, FileSizeIsWhatTheFileSystemReported) {
  ByteBuffer bytes = Concat(Preamble("1.2.840.10008.1.2.1"), SimpleDataSet(true));
  auto path = testing_files::WriteTemp("loader_size.dcm", bytes);
  DicomFile file;
  ASSERT_TRUE(LoadDicomFile(testing_files::U16(path), file));
  EXPECT_EQ(file.fileSize, bytes.size());
  EXPECT_EQ(file.bytes, bytes);
  EXPECT_FALSE(LoadDicomFile(testing_files::U16(path) + u".missing", file));
}

TEST(LoaderTest, EveryPrefixOfAFileLoadsOrIsRefusedCleanly) {
  ByteBuffer bytes = Concat(Preamble("1.2.840.10008.1.2.1"), SimpleDataSet(true));
  for (size_t n = 0; n <= bytes.size(); ++n) {
    Loaded l = Load(ByteBuffer(bytes.begin(), bytes.begin() + long(n)));
    if (n < 132) {
      EXPECT_FALSE(l.ok) << n;
    }
    // A listing that ends before the data does says so.
    if (l.ok && !l.file.parseComplete) {
      EXPECT_FALSE(l.file.warning.empty()) << n;
    }
  }
}

// Items of undefined length in the meta group are read to their delimiter, whatever group their
// elements belong to; the meta group ends at the first other group of its own top level.
TEST(LoaderTest, MetaGroupSequenceWithUndefinedLengthItemsIsReadToItsDelimiter) {
  Writer meta;
  meta.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
  meta.Header(0x0002, 0x0100, "SQ", testing_dicom::kUndefined).Item();
  meta.Text(0x0008, 0x0100, "SH", "X").Text(0x0002, 0x0102, "UI", "1.2").ItemEnd().SequenceEnd();
  meta.Text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2");
  ByteBuffer b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  Loaded l = Load(Concat(Concat(b, meta.bytes), SimpleDataSet(false)));
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(l.file.warning.empty());
  ASSERT_EQ(l.file.metaElements.size(), 3u);
  ASSERT_EQ(l.file.metaElements[1].items.size(), 1u);
  EXPECT_EQ(l.file.metaElements[1].items[0].elements.size(), 2u);
  EXPECT_EQ(l.file.transferSyntax, "1.2.840.10008.1.2");
  EXPECT_FALSE(l.file.explicitVr);
  EXPECT_EQ(l.file.elements.size(), 2u);
  EXPECT_TRUE(l.file.parseComplete);
}

}  // namespace
