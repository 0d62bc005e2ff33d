// The texts made in one pass are the texts made one by one, and measuring them gives their sizes.
#include <gtest/gtest.h>

#include "dicom/dicom_file.h"
#include "dicom/values.h"
#include "listing/listing.h"
#include "support/dicom_writer.h"

using testing_dicom::kUndefined;
using testing_dicom::Writer;

namespace {

// Measuring gives the sizes and stretches that making gives, and each Structures text made alone
// is its stretch of Tags.txt behind a byte order mark.
void ExpectMeasuredAndAloneAsMade(const DicomFile& file, const ListingTexts& made, std::u16string_view headerLines) {
  const std::string tags(made.tags.begin(), made.tags.end());
  EXPECT_EQ(made.size, tags.size());
  const ListingTexts measured = MeasureListingTexts(file, u"C:\\a.dcm", u"", headerLines);
  EXPECT_TRUE(measured.tags.empty());
  EXPECT_EQ(measured.size, made.size);
  EXPECT_EQ(measured.metaGroup.offset, made.metaGroup.offset);
  EXPECT_EQ(measured.metaGroup.length, made.metaGroup.length);
  ASSERT_EQ(measured.sequences.size(), made.sequences.size());
  auto alone = [](const ByteBuffer& bytes) { return std::string(bytes.begin(), bytes.end()); };
  if (!file.metaElements.empty()) {
    EXPECT_EQ(alone(MetaGroupListing(file)),
              "\xEF\xBB\xBF" + tags.substr(made.metaGroup.offset, made.metaGroup.length));
  }
  size_t sequence = 0;
  for (const DicomElement& e : file.elements) {
    if (!e.HasVr("SQ")) continue;
    const ListingTexts::Span span = made.sequences[sequence];
    EXPECT_EQ(measured.sequences[sequence].offset, span.offset);
    EXPECT_EQ(measured.sequences[sequence].length, span.length);
    EXPECT_EQ(alone(SequenceListing(file, e)), "\xEF\xBB\xBF" + tags.substr(span.offset, span.length));
    ++sequence;
  }
}

}  // namespace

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
    const ListingTexts texts = MakeListingTexts(file, u"C:\\a.dcm");
    const std::string tags(texts.tags.begin(), texts.tags.end());
    auto stretch = [&tags](ListingTexts::Span span) { return tags.substr(span.offset, span.length); };
    EXPECT_EQ(tags, "\xEF\xBB\xBF" + WideToUtf8(TagsText(file, u"C:\\a.dcm")));
    EXPECT_EQ(stretch(texts.metaGroup), withMeta ? WideToUtf8(MetaGroupText(file)) : std::string());
    std::vector<std::string> sequences, stretches;
    for (const DicomElement& e : file.elements)
      if (e.HasVr("SQ")) sequences.push_back(WideToUtf8(SequenceText(file, e)));
    for (ListingTexts::Span span : texts.sequences) stretches.push_back(stretch(span));
    EXPECT_EQ(stretches, sequences);
    EXPECT_EQ(sequences.size(), 3u);
    ExpectMeasuredAndAloneAsMade(file, texts, u"");
  }
}

// Far longer than one piece of conversion: a sequence of many items whose names need two and four
// bytes in UTF-8 (a surrogate pair in UTF-16), plus lines a DICOMDIR adds to the header.
TEST(ListingTextsTest, ALongListingIsConvertedWholeAndItsStretchesFollowTheHeaderLines) {
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 192");
  w.Header(0x0004, 0x1220, "SQ", kUndefined);
  for (int i = 0; i < 1500; ++i)
    w.Item().Text(0x0010, 0x0010, "PN", "M\xC3\xBCller^\xF0\x9F\x98\x80" + std::to_string(i)).ItemEnd();
  w.SequenceEnd();
  w.Text(0x0010, 0x0020, "LO", "\xE2\x82\xAC");
  DicomFile file;
  file.bytes = testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes);
  ASSERT_TRUE(LoadDicomBytes(file));
  const std::u16string headerLines = u"DICOMDIR   : one line\r\nMissing    : another\r\n";
  const ListingTexts texts = MakeListingTexts(file, u"C:\\a.dcm", u"", headerLines);
  std::u16string expected = TagsText(file, u"C:\\a.dcm");
  expected.insert(expected.find(u"\r\n\r\n=== ") + 2, headerLines);
  const std::string tags(texts.tags.begin(), texts.tags.end());
  ASSERT_GT(tags.size(), size_t(128) << 10);  // several pieces of conversion
  EXPECT_EQ(tags, "\xEF\xBB\xBF" + WideToUtf8(expected));
  ASSERT_EQ(texts.sequences.size(), 1u);
  EXPECT_EQ(tags.substr(texts.sequences[0].offset, texts.sequences[0].length),
            WideToUtf8(SequenceText(file, file.elements[1])));
  EXPECT_EQ(tags.substr(texts.metaGroup.offset, texts.metaGroup.length), WideToUtf8(MetaGroupText(file)));
  ExpectMeasuredAndAloneAsMade(file, texts, headerLines);
}
