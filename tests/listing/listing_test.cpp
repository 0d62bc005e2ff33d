// The element lines, Tags.txt and the Structures listings, as exact text.
#include "listing/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format_text.h"
#include "dicom/dicom_file.h"
#include "dicom/values.h"
#include "support/dicom_writer.h"

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

// The transfer syntax that `Load` writes into the meta group, which tells the parser to read the
// data set as explicit VR, little endian.
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";

// The size is set by hand because the bytes do not come from a file, and the header of the tags
// text prints it. The check is an EXPECT since a gtest ASSERT cannot be used in a function that
// returns a value; a file that failed to parse is therefore returned too.
DicomFile LoadBytes(const ByteBuffer& bytes) {
  DicomFile file;
  file.bytes = bytes;
  file.fileSize = file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

DicomFile Load(const ByteBuffer& dataSet) { return LoadBytes(Concat(Preamble(kExplicitLittle), dataSet)); }

// Ends every line with CR LF, the last one included, and an empty entry gives a blank line. Two
// literals without a comma between them are one listing line that was split in the source.
std::u16string Lines(std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  for (std::u16string_view line : lines) {
    text += line;
    text += u"\r\n";
  }
  return text;
}

// `ListElement` appends to the text it is given, so one call can yield several lines: the element,
// its items and what they hold.
std::u16string Listed(const DicomFile& file, const DicomElement& e, int32_t depth = 0) {
  std::u16string text;
  ListElement(file, e, depth, text);
  return text;
}

// Pins the columns, the indentation and the byte offsets together. Element 2 is the padding and is
// left out of the comparison, which is why the last index is 3.
TEST(ElementListing, WorkedExampleOfStringSequenceAndEncapsulatedPixelData) {
  Writer w;
  w.Text(0x0010, 0x0010, "PN", "Doe^John");
  // This tag is lower than the one written before it. The elements are expected in file order, not
  // sorted by tag. The UID has 9 characters and is padded to 10; the listing shows the stored
  // length but drops the padding from the value.
  w.Header(0x0008, 0x1115, "SQ", kUndefined).Item().Text(0x0020, 0x000E, "UI", "1.2.3.4.5").ItemEnd().SequenceEnd();
  // Padding that puts the offset table's content at byte 1234.
  size_t before = Preamble(kExplicitLittle).size() + w.bytes.size();
  // Works back from 1234: 8 bytes for the item header of the offset table, 12 for the header of
  // PixelData, 12 for the header of this padding element, and `before` for what is already
  // written. Adding a line above needs no change here, since `before` is measured.
  w.Bytes(0x0009, 0x1000, "OB", ByteBuffer(1234 - 8 - 12 - 12 - before, 0));
  // The empty table ends at 1234, and the next item header takes 8 bytes, so the fragment starts
  // at 1242. The 1024 bytes in the summary are 8 + 8 + 1000 and 8 for the sequence delimiter.
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).Item(1000).Raw(std::string(1000, 'x')).SequenceEnd();
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 4u);
  ASSERT_TRUE(file.warning.empty());
  std::u16string text =
      Listed(file, file.elements[0]) + Listed(file, file.elements[1]) + Listed(file, file.elements[3]);
  EXPECT_EQ(text, Lines({
                      u"(0010,0010) PN      8  PatientName                            : Doe^John",
                      u"(0008,1115) SQ  undef  ReferencedSeriesSequence               : <sequence: 1 item(s)>",
                      u"> (FFFE,E000) Item #1  (undefined length)",
                      u"> > (0020,000E) UI     10  SeriesInstanceUID                      : 1.2.3.4.5",
                      u"(7FE0,0010) OB  undef  PixelData                              : <encapsulated pixel data: 2 "
                      u"fragment(s) incl. offset table, 1024 bytes>",
                      u"> (FFFE,E000) BasicOffsetTable  offset 1234, 0 bytes",
                      u"> (FFFE,E000) Fragment #1  offset 1242, 1000 bytes",
                  }));
}

// An item line is one level deeper than its sequence and the elements of the item one deeper
// again. A sequence at depth 2 therefore has items at depth 3 with elements at depth 4.
TEST(ElementListing, NestedSequencesIndentTwoLevelsPerSequence) {
  Writer w;
  w.Header(0x0008, 0x1115, "SQ", kUndefined).Item();
  w.Text(0x0008, 0x0060, "CS", "CT");
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2").ItemEnd();
  w.Item().ItemEnd().SequenceEnd();
  // An item with a stated length of 0 has no delimiter and is listed with its byte count, unlike
  // the items of undefined length.
  w.ItemEnd().Item(0).SequenceEnd();
  // A sequence of length 0 has neither items nor a delimiter. It still gets its own line, with a
  // count of 0.
  w.Header(0x0008, 0x1199, "SQ", 0);
  DicomFile file = Load(w.bytes);
  ASSERT_TRUE(file.warning.empty()) << std::string(file.warning.begin(), file.warning.end());
  ASSERT_EQ(file.elements.size(), 2u);
  EXPECT_EQ(Listed(file, file.elements[0]),
            Lines({
                u"(0008,1115) SQ  undef  ReferencedSeriesSequence               : <sequence: 2 item(s)>",
                u"> (FFFE,E000) Item #1  (undefined length)",
                u"> > (0008,0060) CS      2  Modality                               : CT",
                u"> > (0008,1140) SQ  undef  ReferencedImageSequence                : <sequence: 2 item(s)>",
                u"> > > (FFFE,E000) Item #1  (undefined length)",
                u"> > > > (0008,1150) UI      4  ReferencedSOPClassUID                  : 1.2",
                u"> > > (FFFE,E000) Item #2  (undefined length)",
                u"> (FFFE,E000) Item #2  (0 bytes)",
            }));
  EXPECT_EQ(Listed(file, file.elements[1]),
            Lines({u"(0008,1199) SQ      0  ReferencedSOPSequence                  : <sequence: 0 item(s)>"}));
}

// The offset table counts as a fragment even when no image data follows. The 16 bytes are its item
// header and the sequence delimiter, 8 each.
TEST(ElementListing, OffsetTableAloneGivesOneFragmentLine) {
  Writer w;
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).SequenceEnd();
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 1u);
  std::u16string expected = Lines({
      u"(7FE0,0010) OB  undef  PixelData                              : <encapsulated pixel data: 1 fragment(s) "
      u"incl. offset table, 16 bytes>",
  });
  // The offset comes from the parsed element, so this test checks that the listing prints it, not
  // its value. The cast makes the argument fit %llu.
  expected += FormatText(u"> (FFFE,E000) BasicOffsetTable  offset %llu, 0 bytes\r\n",
                         uint64_t(file.elements[0].fragments[0].offset));
  EXPECT_EQ(Listed(file, file.elements[0]), expected);
}

// The cases sit on the borders of the rules. In an odd group, elements 0010 to 00FF are creators
// and others are data. Element 0000 is a group length in odd and even groups alike, so that rule
// has to come before the private ones. An even group without an entry gives Unknown.
TEST(ElementListing, KeywordFallbacksForTagsWithoutDictionaryEntry) {
  const struct {
    uint16_t group, element;
    const char16_t* keyword;
  } cases[] = {
      {0x0009, 0x0010, u"PrivateCreator"},     {0x0009, 0x00FF, u"PrivateCreator"},
      {0x0009, 0x0001, u"PrivateData"},        {0x0009, 0x000F, u"PrivateData"},
      {0x0009, 0x1001, u"PrivateData"},        {0x0021, 0x0000, u"GenericGroupLength"},
      {0x0020, 0x0000, u"GenericGroupLength"}, {0x0008, 0x9999, u"Unknown"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.Element(0x0008, 0x0060, "CS", "CT").Element(c.group, c.element, "UN", "");
    DicomFile file = Load(w.bytes);
    ASSERT_EQ(file.elements.size(), 2u);
    std::u16string line = Listed(file, file.elements[1]);
    // The keyword starts at column 23: 11 for the tag, 1 space, 2 for the VR, 1 space, 6 for the
    // length and 2 spaces. It ends at the next space, so the fallback keywords must not contain
    // one.
    EXPECT_EQ(line.substr(23, line.find(u' ', 23) - 23), c.keyword) << c.group << "," << c.element;
  }
}

// The columns have minimum widths, not fixed ones. The 50-character keyword pushes its colon to
// the right, and the 7-digit length moves the rest of its line by one column.
TEST(ElementListing, LongLengthsAndKeywordsWidenTheirColumnsWithoutCut) {
  Writer w;
  w.Text(0x0012, 0x0082, "LO", "A1");
  w.Bytes(0x0009, 0x1002, "OB", ByteBuffer(1234567, 0));
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 2u);
  EXPECT_EQ(Listed(file, file.elements[0]),
            u"(0012,0082) LO      2  ClinicalTrialProtocolEthicsCommitteeApprovalNumber : A1\r\n");
  // A binary value shows its first 32 bytes and then the full size. The last space is removed
  // because the expected text brings its own in front of the dots.
  std::u16string zeros;
  for (int i = 0; i < 32; ++i) zeros += u"00 ";
  zeros.pop_back();
  EXPECT_EQ(Listed(file, file.elements[1]),
            u"(0009,1002) OB 1234567  PrivateData                            : " + zeros + u" ... (1234567 bytes)\r\n");
}

TEST(ElementListing, AnElementWithoutVrShowsQuestionMarksAndDepthPrefixes) {
  Writer w;
  w.Element(0x0008, 0x0060, "CS", "CT");
  DicomFile file = Load(w.bytes);
  DicomElement e = file.elements[0];
  // Works on a copy of the element, whose value still lies in the bytes of the file. Without a VR
  // the value cannot be read as text, so "CT" is shown as the bytes 43 54.
  e.vr[0] = e.vr[1] = 0;
  EXPECT_EQ(Listed(file, e, 3), u"> > > (0008,0060) ??      2  Modality                               : 43 54\r\n");
  // A depth below zero gives no prefix, the same as depth 0.
  EXPECT_EQ(Listed(file, e, -1), u"(0008,0060) ??      2  Modality                               : 43 54\r\n");
}

TEST(TagsText, WorkedExampleOfTheHeader) {
  DicomFile file = Load(Writer().Text(0x0008, 0x0060, "CS", "CT").bytes);
  // Replaces the real size, which shows that the header prints this field and does not count the
  // bytes.
  file.fileSize = 527460;
  std::u16string text = TagsText(file, u"C:\\images\\CT0001.dcm");
  // The comparison stops in front of the first meta element, so it covers the header and the
  // section title.
  EXPECT_EQ(text.substr(0, text.find(u"(0002,0000)")), Lines({
                                                           u"DICOM file : C:\\images\\CT0001.dcm",
                                                           u"File size  : 527460 bytes",
                                                           u"Preamble   : yes (128 bytes + DICM)",
                                                           u"Transfer syntax: 1.2.840.10008.1.2.1  = Explicit VR "
                                                           u"Little Endian",
                                                           u"Encoding   : explicit VR, little endian",
                                                           u"Charset    : code page 1252",
                                                           u"",
                                                           u"=== File Meta Information ===",
                                                       }));
}

// The numbers can be checked by hand. The meta elements behind the group length take 14 + 34 + 18
// + 28 = 94 bytes. The file is 132 for the preamble and DICM, 12 for the group length element, 94,
// and 10 + 16 + 10 for the data set: 274.
TEST(TagsText, ListsTheWholeFileExactly) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "MR");
  w.Text(0x0010, 0x0010, "PN", "Doe^Jane");
  w.US(0x0028, 0x0010, {512});
  DicomFile file = Load(w.bytes);
  std::u16string expected = Lines({
      u"DICOM file : /data/mr.dcm",
      u"File size  : 274 bytes",
      u"Preamble   : yes (128 bytes + DICM)",
      u"Transfer syntax: 1.2.840.10008.1.2.1  = Explicit VR Little Endian",
      u"Encoding   : explicit VR, little endian",
      u"Charset    : code page 1252",
      u"",
      u"=== File Meta Information ===",
      u"(0002,0000) UL      4  FileMetaInformationGroupLength         : 94",
      u"(0002,0001) OB      2  FileMetaInformationVersion             : 00 01",
      u"(0002,0002) UI     26  MediaStorageSOPClassUID                : 1.2.840.10008.5.1.4.1.1.7  = Secondary "
      u"Capture Image Storage",
      u"(0002,0003) UI     10  MediaStorageSOPInstanceUID             : 1.2.3.4.5",
      u"(0002,0010) UI     20  TransferSyntaxUID                      : 1.2.840.10008.1.2.1  = Explicit VR Little "
      u"Endian",
      u"",
      u"=== Data Set ===",
      u"(0008,0060) CS      2  Modality                               : MR",
      u"(0010,0010) PN      8  PatientName                            : Doe^Jane",
      u"(0028,0010) US      2  Rows                                   : 512",
  });
  EXPECT_EQ(TagsText(file, u"/data/mr.dcm"), expected);
  // The meta text alone has no section title and no blank line. Adding 2 to the position of the
  // double line break keeps the CR LF that ends the last meta line and leaves out the empty line
  // after it.
  EXPECT_EQ(MetaGroupText(file), expected.substr(expected.find(u"(0002,0000)"), expected.find(u"\r\n\r\n=== Data Set") +
                                                                                    2 - expected.find(u"(0002,0000)")));
}

// With no preamble there is no transfer syntax to read, yet the encoding is found to be explicit
// VR. The meta section disappears together with its title, instead of standing there empty.
TEST(TagsText, ARawDataSetHasNoMetaSection) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  DicomFile file = LoadBytes(w.bytes);
  ASSERT_FALSE(file.hasPreamble);
  EXPECT_EQ(TagsText(file, u"x"), Lines({
                                      u"DICOM file : x",
                                      u"File size  : 10 bytes",
                                      u"Preamble   : no (raw dataset)",
                                      u"Transfer syntax: (not specified)",
                                      u"Encoding   : explicit VR, little endian",
                                      u"Charset    : code page 1252",
                                      u"",
                                      u"=== Data Set ===",
                                      u"(0008,0060) CS      2  Modality                               : CT",
                                  }));
  EXPECT_EQ(MetaGroupText(file), u"");
}

// Nothing is parsed here. The fields are set by hand, so the header lines can be tested in
// combinations that would be laborious to write as bytes.
TEST(TagsText, HeaderLinesFollowTheFileFacts) {
  DicomFile file;
  file.transferSyntax = "1.2.840.10008.1.2.1.99";
  file.deflated = true;
  file.codePage = 65001;
  file.warning = u"Truncated header";
  EXPECT_EQ(TagsText(file, u"p"), Lines({
                                      u"DICOM file : p",
                                      u"File size  : 0 bytes",
                                      u"Preamble   : no (raw dataset)",
                                      u"Transfer syntax: 1.2.840.10008.1.2.1.99  = Deflated Explicit VR Little Endian",
                                      u"Encoding   : explicit VR, little endian, deflated",
                                      u"Charset    : code page 65001",
                                      u"WARNING    : Truncated header - the listing below is incomplete",
                                      u"",
                                      u"=== Data Set ===",
                                  }));
  // A UID without a known name is printed alone, without the equals sign. The encoding line
  // follows the flags and not the UID, as this pairing of implicit VR with big endian shows.
  file.transferSyntax = "1.2.3.999";
  file.explicitVr = false;
  file.bigEndian = true;
  file.deflated = false;
  std::u16string text = TagsText(file, u"p");
  EXPECT_NE(text.find(u"\r\nTransfer syntax: 1.2.3.999\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\r\nEncoding   : implicit VR, big endian\r\n"), std::u16string::npos);
}

TEST(TagsText, AParseThatStoppedEarlyShowsTheWarningLine) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  // The length 8 is passed because the literal contains zero bytes, which would otherwise end the
  // string early. OB needs a 12-byte header, and here the file ends two bytes into its 4-byte
  // length.
  w.Raw(std::string("\x09\x00\x01\x10OB\0\0", 8));  // an OB header with 10 bytes left in the file
  w.Raw(std::string(2, '\0'));
  DicomFile file = Load(w.bytes);
  std::u16string text = TagsText(file, u"t");
  // The load still succeeds. The warning must be the last header line, followed by the blank line
  // and the meta section.
  EXPECT_NE(text.find(u"\r\nWARNING    : Truncated header - the listing below is incomplete\r\n\r\n=== File Meta"),
            std::u16string::npos);
}

// A damaged transfer syntax UID must not break the header's one fact per line.
TEST(TagsText, ControlBytesInTheTransferSyntaxStayOnItsLine) {
  DicomFile file;
  // CR LF is expected to become a backslash and an n, two visible characters, and the byte E9 the
  // character U+00E9.
  file.transferSyntax = "1.2\r\n3\xE9";
  std::u16string text = TagsText(file, u"p");
  EXPECT_NE(text.find(u"\r\nTransfer syntax: 1.2\\n3\u00E9\r\nEncoding"), std::u16string::npos);
}

TEST(SequenceText, EachTopLevelSequenceListsFromItsOwnLine) {
  Writer w;
  w.Header(0x0008, 0x1115, "SQ", kUndefined).Item().Text(0x0008, 0x0060, "CS", "CT").ItemEnd().SequenceEnd();
  w.Text(0x0010, 0x0010, "PN", "A^B");
  // The item states its length, 8 bytes of header and 2 of value, and so has no delimiter of its
  // own. The listing gives this length in place of "undefined length".
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(10).Text(0x0008, 0x0060, "CS", "MR").SequenceEnd();
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 3u);
  // The depth starts at 0 for the chosen sequence, and its neighbours in the file do not appear.
  EXPECT_EQ(SequenceText(file, file.elements[0]),
            Lines({
                u"(0008,1115) SQ  undef  ReferencedSeriesSequence               : <sequence: 1 item(s)>",
                u"> (FFFE,E000) Item #1  (undefined length)",
                u"> > (0008,0060) CS      2  Modality                               : CT",
            }));
  EXPECT_EQ(SequenceText(file, file.elements[2]),
            Lines({
                u"(0008,1140) SQ  undef  ReferencedImageSequence                : <sequence: 1 item(s)>",
                u"> (FFFE,E000) Item #1  (10 bytes)",
                u"> > (0008,0060) CS      2  Modality                               : MR",
            }));
}

TEST(TagsText, NonAsciiNamesBecomeTheirUtf8Sequence) {
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
  // The byte FC is U+00FC in the character set named above, and C3 BC in UTF-8. The name has 6
  // bytes, an even number, so it needs no padding.
  w.Element(0x0010, 0x0010, "PN", "M\xFCller");
  DicomFile file = Load(w.bytes);
  std::string utf8 = WideToUtf8(TagsText(file, u"p"));
  EXPECT_NE(utf8.find("PatientName                            : M\xC3\xBCller\r\n"), std::string::npos);
}

}  // namespace

// In an implicit VR data set the dictionary gives names and VRs: the command group (PS3.7 E.1)
// and the NDE group 0014 are in it as the registry has them.
TEST(TagsText, CommandAndNdeGroupsAreNamed) {
  // The false selects implicit VR: the VRs passed below do not reach the bytes, and those in the
  // listing have to come from the dictionary.
  Writer w(false);
  w.Text(0x0000, 0x0902, "LO", "Refused");
  w.Text(0x0008, 0x0060, "CS", "OT");
  w.Text(0x0014, 0x0025, "ST", "Cast, then machined");
  // Calls `LoadBytes` itself, because `Load` would put the explicit VR syntax in front. The odd
  // lengths 7 and 19 are padded to 8 and 20.
  const std::u16string text = TagsText(LoadBytes(Concat(Preamble("1.2.840.10008.1.2"), w.bytes)), u"p");
  for (std::u16string_view line : {
           u"(0000,0902) LO      8  ErrorComment                           : Refused",
           u"(0014,0025) ST     20  ComponentManufacturingProcedure        : Cast, then machined",
       })
    EXPECT_NE(text.find(line), std::u16string::npos) << std::string(line.begin(), line.end());
}
