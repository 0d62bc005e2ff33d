// The texts made in one pass are the texts made one by one.
#include <gtest/gtest.h>

#include "dicom/dicom_file.h"
#include "listing/listing.h"
#include "support/dicom_writer.h"

using testing_dicom::kUndefined;
using testing_dicom::Writer;

TEST(ListingTextsTest, OnePassGivesTheSameTextsAsEachListingAlone) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2.3").ItemEnd().SequenceEnd();
  w.Text(0x0010, 0x0010, "PN", "Doe^John");
  w.Header(0x0040, 0x0275, "SQ", kUndefined).Item().Header(0x0040, 0x0008, "SQ", kUndefined).Item();
  w.Text(0x0008, 0x0100, "SH", "X").ItemEnd().SequenceEnd().ItemEnd().SequenceEnd();
  w.Header(0x0008, 0x1032, "SQ", 0);
  for (bool withMeta : {true, false}) {
    DicomFile file;
    file.bytes = withMeta ? testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes) : w.bytes;
    ASSERT_TRUE(LoadDicomBytes(file));
    ListingTexts texts = MakeListingTexts(file, u"C:\\a.dcm");
    EXPECT_EQ(texts.tags, TagsText(file, u"C:\\a.dcm"));
    EXPECT_EQ(texts.metaGroup, withMeta ? MetaGroupText(file) : std::u16string());
    std::vector<std::u16string> sequences;
    for (const DicomElement& e : file.elements)
      if (e.HasVr("SQ")) sequences.push_back(SequenceText(file, e));
    EXPECT_EQ(texts.sequences, sequences);
    EXPECT_EQ(sequences.size(), 3u);
  }
}
