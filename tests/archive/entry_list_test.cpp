#include "archive/entry_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/producers.h"
#include "base/format_text.h"
#include "dicom/values.h"
#include "dictionary/tag_dictionary.h"
#include "imaging/provenance.h"
#include "listing/listing.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Concat;
using testing_dicom::EncapsulatedFile;
using testing_dicom::EncapsulatedPixelData;
using testing_dicom::Filled;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

constexpr char16_t kPath[] = u"C:\\data\\ct.dcm";
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::unique_ptr<ArchiveHandle> Load(ByteBuffer bytes) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = kPath;
  handle->file.bytes = std::move(bytes);
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  return handle;
}

std::unique_ptr<ArchiveHandle> Open(ByteBuffer bytes) {
  auto handle = Load(std::move(bytes));
  BuildEntryList(*handle);
  return handle;
}

std::vector<std::string> Names(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (const VirtualEntry& e : handle.entries) names.push_back(Narrow(e.name));
  return names;
}

std::optional<VirtualEntry> Entry(const ArchiveHandle& handle, std::string_view name) {
  for (const VirtualEntry& e : handle.entries)
    if (Narrow(e.name) == name) return e;
  return std::nullopt;
}

ByteBuffer Produce(const VirtualEntry& entry) {
  ByteBuffer out;
  EXPECT_TRUE(entry.producer(out)) << Narrow(entry.name);
  return out;
}

ByteBuffer Bytes(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------

TEST(TransferSyntaxExtension, FirstMatchingRowWins) {
  const struct {
    const char* uid;
    const char16_t* extension;
    bool video;
  } cases[] = {
      {"1.2.840.10008.1.2.4.50", u".jpg", false},   {"1.2.840.10008.1.2.4.51", u".jpg", false},
      {"1.2.840.10008.1.2.4.57", u".ljpg", false},  {"1.2.840.10008.1.2.4.5", u".ljpg", false},
      {"1.2.840.10008.1.2.4.52", u".ljpg", false},  {"1.2.840.10008.1.2.4.70", u".ljpg", false},
      {"1.2.840.10008.1.2.4.7", u".bin", false},    {"1.2.840.10008.1.2.4.80", u".jls", false},
      {"1.2.840.10008.1.2.4.81", u".jls", false},   {"1.2.840.10008.1.2.4.82", u".bin", false},
      {"1.2.840.10008.1.2.4.90", u".j2k", false},   {"1.2.840.10008.1.2.4.91", u".j2k", false},
      {"1.2.840.10008.1.2.4.92", u".j2k", false},   {"1.2.840.10008.1.2.4.201", u".j2k", false},
      {"1.2.840.10008.1.2.4.203", u".j2k", false},  {"1.2.840.10008.1.2.4.2", u".bin", false},
      {"1.2.840.10008.1.2.5", u".rle", false},      {"1.2.840.10008.1.2.100", u".bin", false},
      {"1.2.840.10008.1.2.4.100", u".mpg", true},   {"1.2.840.10008.1.2.4.101", u".mpg", true},
      {"1.2.840.10008.1.2.4.102", u".mp4", true},   {"1.2.840.10008.1.2.4.103", u".mp4", true},
      {"1.2.840.10008.1.2.4.104", u".mp4", true},   {"1.2.840.10008.1.2.4.108", u".mp4", true},
      {"1.2.840.10008.1.2.4.1", u".bin", false},    {"1.2.840.10008.1.2.1", u".bin", false},
      {"1.2.840.10008.1.2.1.99", u".bin", false},   {"", u".bin", false},
      {"1.2.840.10008.1.2.4.50 ", u".ljpg", false},
  };
  for (const auto& c : cases) {
    const SyntaxExtension kind = TransferSyntaxExtension(c.uid);
    EXPECT_EQ(kind.extension, c.extension) << c.uid;
    EXPECT_EQ(kind.video, c.video) << c.uid;
  }
}

TEST(DocumentExtension, FirstKnownTextAnywhereInTheMimeTypeWinsWhateverItsCase) {
  const struct {
    std::string mime;
    const char16_t* extension;
  } cases[] = {
      {"application/pdf", u".pdf"},
      {"text/xml", u".xml"},
      {"text/plain", u".txt"},
      {"model/stl", u".stl"},
      {"model/obj", u".obj"},
      {"model/mtl", u".mtl"},
      // MIME types compare case-insensitively: CDA documents are "text/XML".
      {"application/PDF", u".pdf"},
      {"text/XML", u".xml"},
      {"Text/Plain", u".txt"},
      {"image/png", u".bin"},
      {"", u".bin"},
      {std::string("\0pdf ", 5), u".pdf"},
      {"text/pdf", u".pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(DocumentExtension(c.mime), c.extension) << c.mime;
}

// ---------------------------------------------------------------------------------------------

TEST(BuildEntryList, ListsTextsThenRawValuesInFileOrder) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "OT");
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2.3").ItemEnd().SequenceEnd();
  w.Header(0x0008, 0x1115, "SQ", 0);  // an empty sequence is listed too
  w.Bytes(0x0009, 0x1001, "UN", Filled(63, 1));
  w.Bytes(0x0009, 0x1002, "UN", Filled(64, 2));
  w.Bytes(0x0028, 0x1201, "OW", Filled(6, 3));
  w.Bytes(0x0029, 0x1010, "OB", Filled(10, 4));
  w.Bytes(0x0029, 0x1011, "OB", {});
  w.Bytes(0x0029, 0x1012, "OF", Filled(4, 5));
  w.Bytes(0x0029, 0x1013, "OD", Filled(8, 6));
  w.Bytes(0x0029, 0x1014, "OL", Filled(4, 7));
  w.Bytes(0x0029, 0x1015, "OV", Filled(8, 8));
  w.Bytes(0x0029, 0x1016, "UT", Filled(80, 9));
  w.Bytes(0x0029, 0x1010, "OB", Filled(2, 10));  // same tag again: a second entry of the same name
  auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));

  const std::string palette = "Binary\\0028-1201_" + std::string(TagKeyword(0x0028, 0x1201)) + ".bin";
  const std::vector<std::string> expected = {
      "Tags.txt",
      "Structures\\FileMetaInformation.txt",
      "Structures\\0008-1140_" + std::string(TagKeyword(0x0008, 0x1140)) + ".txt",
      "Structures\\0008-1115_" + std::string(TagKeyword(0x0008, 0x1115)) + ".txt",
      "Binary\\0009-1002_PrivateData.bin",
      palette,
      "Binary\\0029-1010_PrivateData.bin",
      "Binary\\0029-1012_PrivateData.bin",
      "Binary\\0029-1013_PrivateData.bin",
      "Binary\\0029-1014_PrivateData.bin",
      "Binary\\0029-1015_PrivateData.bin",
      "Binary\\0029-1010_PrivateData.bin",
  };
  EXPECT_EQ(Names(*handle), expected);
  for (const VirtualEntry& e : handle->entries) {
    EXPECT_FALSE(e.sizeIsEstimate) << Narrow(e.name);
    EXPECT_FALSE(e.isCached) << Narrow(e.name);
    EXPECT_EQ(Produce(e).size(), e.size) << Narrow(e.name);
  }
  EXPECT_EQ(Produce(*Entry(*handle, "Binary\\0009-1002_PrivateData.bin")), Filled(64, 2));
  EXPECT_EQ(Produce(*Entry(*handle, palette)), Filled(6, 3));
  EXPECT_EQ(Produce(handle->entries.back()), Filled(2, 10));
}

TEST(BuildEntryList, TextEntriesAreUtf8WithByteOrderMark) {
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
  w.Text(0x0010, 0x0010, "PN", "M\xFCller");
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2.3").ItemEnd().SequenceEnd();
  auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));
  const DicomFile& file = handle->file;
  const std::u16string texts[] = {TagsText(file, kPath), MetaGroupText(file), SequenceText(file, file.elements[2])};
  ASSERT_EQ(handle->entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const VirtualEntry& entry = handle->entries[i];
    ByteBuffer expected = {0xEF, 0xBB, 0xBF};
    const std::string utf8 = WideToUtf8(texts[i]);
    expected.insert(expected.end(), utf8.begin(), utf8.end());
    EXPECT_EQ(entry.size, expected.size()) << Narrow(entry.name);
    EXPECT_EQ(Produce(entry), expected) << Narrow(entry.name);
    EXPECT_EQ(Produce(entry), expected) << "again: " << Narrow(entry.name);
  }
  ByteBuffer produced = Produce(handle->entries[0]);
  EXPECT_NE(std::string(produced.begin(), produced.end()).find("M\xC3\xBCller"), std::string::npos);
}

TEST(BuildEntryList, BareDataSetHasNoMetaGroupListing) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "OT");
  w.Bytes(0x0029, 0x1010, "OB", Filled(4, 0));
  auto handle = Open(w.bytes);
  EXPECT_EQ(Names(*handle), (std::vector<std::string>{"Tags.txt", "Binary\\0029-1010_PrivateData.bin"}));
}

TEST(BuildEntryList, EncapsulatedDocumentTakesExtensionFromMimeType) {
  const struct {
    const char* mime;  // null: no (0042,0012)
    const char* name;
  } cases[] = {
      {"application/pdf", "Documents\\EncapsulatedDocument.pdf"},
      {"text/xml", "Documents\\EncapsulatedDocument.xml"},
      {"text/plain", "Documents\\EncapsulatedDocument.txt"},
      {nullptr, "Documents\\EncapsulatedDocument.bin"},
  };
  const ByteBuffer document = Bytes("%PDF-1.4 tiny");
  for (const auto& c : cases) {
    Writer w;
    w.Bytes(0x0042, 0x0011, "OB", Concat(document, {0}));
    if (c.mime) w.Text(0x0042, 0x0012, "LO", c.mime);
    auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));
    ASSERT_EQ(handle->entries.size(), 3u) << c.name;
    const VirtualEntry& entry = handle->entries[2];
    EXPECT_EQ(Narrow(entry.name), c.name);
    EXPECT_EQ(entry.size, document.size() + 1);
    EXPECT_EQ(Produce(entry), Concat(document, {0}));
  }
}

// Encapsulated Document Length (0042,0015) cuts the value's padding off the extracted document
// when it is present and no longer than the value; an odd-length XML document must not end in NUL.
TEST(BuildEntryList, EncapsulatedDocumentIsCutToItsDocumentLength) {
  const ByteBuffer document = Bytes("<?xml version=\"1.0\"?><ClinicalDocument />");
  ASSERT_EQ(document.size() % 2, 1u);
  const ByteBuffer padded = Concat(document, {0});
  const struct {
    const char* what;
    bool explicitVr;
    int64_t length;  // -1: no (0042,0015)
    ByteBuffer expected;
  } cases[] = {
      {"length of the document", true, int64_t(document.size()), document},
      {"implicit VR, its UL from the dictionary", false, int64_t(document.size()), document},
      {"no length", true, -1, padded},
      {"length of the whole value", true, int64_t(padded.size()), padded},
      {"longer than the value", true, int64_t(padded.size()) + 2, padded},
      {"zero", true, 0, ByteBuffer()},
  };
  for (const auto& c : cases) {
    Writer w(c.explicitVr);
    w.Bytes(0x0042, 0x0011, "OB", padded);
    w.Text(0x0042, 0x0012, "LO", "text/XML");
    if (c.length >= 0) w.UL(0x0042, 0x0015, uint32_t(c.length));
    auto handle = Open(Concat(Preamble(c.explicitVr ? kExplicitLittle : "1.2.840.10008.1.2"), w.bytes));
    const std::optional<VirtualEntry> entry = Entry(*handle, "Documents\\EncapsulatedDocument.xml");
    ASSERT_TRUE(entry.has_value()) << c.what;
    EXPECT_EQ(entry->size, c.expected.size()) << c.what;
    EXPECT_EQ(Produce(*entry), c.expected) << c.what;
  }
}

TEST(BuildEntryList, NativePixelDataIsListedRawForEveryImageClass) {
  const struct {
    const char* what;
    const char* photometric;
    uint16_t bits;
  } cases[] = {{"grayscale", "MONOCHROME2", 16}, {"unsupported", "YBR_FULL_422", 16}};
  for (const auto& c : cases) {
    Writer w;
    w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", c.photometric);
    w.US(0x0028, 0x0010, {3}).US(0x0028, 0x0011, {5}).US(0x0028, 0x0100, {c.bits});
    w.Bytes(0x7FE0, 0x0010, "OW", Filled(30, 7));
    auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));
    const std::optional<VirtualEntry> raw = Entry(*handle, "Images\\PixelData.raw");
    ASSERT_TRUE(raw.has_value()) << c.what;
    EXPECT_EQ(raw->size, 30u) << c.what;
    EXPECT_EQ(Produce(*raw), Filled(30, 7)) << c.what;
  }
}

TEST(BuildEntryList, EmptyNativePixelDataGivesNoRawEntry) {
  Writer w;
  w.Bytes(0x7FE0, 0x0010, "OW", {});
  auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));
  EXPECT_FALSE(Entry(*handle, "Images\\PixelData.raw").has_value());
}

TEST(BuildEntryList, JpegBaselineFramesCarryProvenanceInStreamAndSize) {
  std::vector<ByteBuffer> fragments;
  for (int i = 0; i < 3; ++i) fragments.push_back(Concat({0xFF, 0xD8}, Concat(Filled(10 + 2 * i, 0x20), {0xFF, 0xD9})));
  auto handle = Open(EncapsulatedFile(kJpegBaseline, 3, {}, fragments));
  EXPECT_EQ(Names(*handle),
            (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt", "Images\\Frame_0001.jpg",
                                      "Images\\Frame_0002.jpg", "Images\\Frame_0003.jpg"}));
  for (int i = 0; i < 3; ++i) {
    const VirtualEntry& entry = handle->entries[size_t(2 + i)];
    const uint64_t provenance = ProvenanceSize(ImageFormat::jpeg, handle->archivePath, i);
    EXPECT_EQ(entry.size, fragments[size_t(i)].size() + provenance);
    ByteBuffer expected = fragments[size_t(i)];
    InsertProvenance(expected, ImageFormat::jpeg, handle->archivePath, i);
    const ByteBuffer produced = Produce(entry);
    EXPECT_EQ(produced, expected);
    EXPECT_EQ(produced.size(), entry.size);
    const std::string text = ProvenanceText(ImageFormat::jpeg, handle->archivePath, i);
    EXPECT_EQ(std::string(produced.begin() + 6, produced.begin() + 6 + ptrdiff_t(text.size())), text);
  }
}

TEST(BuildEntryList, JpegStreamWithoutSoiIsListedAtItsOwnSize) {
  // Without SOI nothing is inserted, so the listed size must not count the provenance segment.
  const std::vector<ByteBuffer> fragments = {Filled(12, 0x10), {}, {0xFF}, {0xD8, 0x01}};
  auto handle = Open(EncapsulatedFile(kJpegBaseline, 2, {0, 20}, fragments));
  ASSERT_EQ(Names(*handle), (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt",
                                                      "Images\\Frame_0001.jpg", "Images\\Frame_0002.jpg"}));
  const VirtualEntry& noSoi = handle->entries[2];
  EXPECT_EQ(noSoi.size, 12u);
  EXPECT_EQ(Produce(noSoi), Filled(12, 0x10));
  // Frame 2: an empty fragment, then SOI split over two fragments still starts a JPEG stream.
  const VirtualEntry& split = handle->entries[3];
  EXPECT_EQ(split.size, 3 + ProvenanceSize(ImageFormat::jpeg, handle->archivePath, 1));
  EXPECT_EQ(Produce(split).size(), split.size);
}

TEST(BuildEntryList, EmptyJpegFrameIsAnEmptyStream) {
  const std::vector<ByteBuffer> fragments = {{0xFF, 0xD8, 0xFF, 0xD9}};
  auto handle = Open(EncapsulatedFile(kJpegBaseline, 2, {0, 100}, fragments));
  const std::optional<VirtualEntry> second = Entry(*handle, "Images\\Frame_0002.jpg");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size, 0u);
  EXPECT_TRUE(Produce(*second).empty());
}

TEST(BuildEntryList, CompressedStreamsTakeTheSyntaxExtensionWithoutProvenance) {
  const struct {
    const char* syntax;
    const char* extension;
  } cases[] = {
      {"1.2.840.10008.1.2.5", ".rle"},    {"1.2.840.10008.1.2.4.70", ".ljpg"}, {"1.2.840.10008.1.2.4.80", ".jls"},
      {"1.2.840.10008.1.2.4.90", ".j2k"}, {"1.2.840.10008.1.2.4.201", ".j2k"},
  };
  // SOI at the start must not matter for streams other than baseline and extended JPEG.
  const std::vector<ByteBuffer> fragments = {Concat({0xFF, 0xD8}, Filled(8, 1)), Concat({0xFF, 0xD8}, Filled(6, 2))};
  for (const auto& c : cases) {
    auto handle = Open(EncapsulatedFile(c.syntax, 2, {}, fragments));
    const std::vector<std::string> expected = {"Tags.txt", "Structures\\FileMetaInformation.txt",
                                               std::string("Images\\Frame_0001") + c.extension,
                                               std::string("Images\\Frame_0002") + c.extension};
    EXPECT_EQ(Names(*handle), expected) << c.syntax;
    for (size_t i = 0; i < 2 && i + 2 < handle->entries.size(); ++i) {
      EXPECT_EQ(handle->entries[i + 2].size, fragments[i].size()) << c.syntax;
      EXPECT_EQ(Produce(handle->entries[i + 2]), fragments[i]) << c.syntax;
    }
  }
}

TEST(BuildEntryList, FrameNumbersWidenPastFourDigits) {
  std::vector<ByteBuffer> fragments(10001, ByteBuffer{1, 2});
  auto handle = Open(EncapsulatedFile("1.2.840.10008.1.2.5", 10001, {}, fragments));
  ASSERT_EQ(handle->entries.size(), 10003u);
  EXPECT_EQ(Narrow(handle->entries[2].name), "Images\\Frame_0001.rle");
  EXPECT_EQ(Narrow(handle->entries[10000].name), "Images\\Frame_9999.rle");
  EXPECT_EQ(Narrow(handle->entries[10001].name), "Images\\Frame_10000.rle");
  EXPECT_EQ(Narrow(handle->entries[10002].name), "Images\\Frame_10001.rle");
}

TEST(BuildEntryList, VideoIsOneStreamOfEveryFragment) {
  const std::vector<ByteBuffer> fragments = {Filled(10, 1), Filled(6, 50), Filled(4, 100)};
  const struct {
    const char* syntax;
    const char* name;
  } cases[] = {{"1.2.840.10008.1.2.4.100", "Images\\Video.mpg"}, {"1.2.840.10008.1.2.4.102", "Images\\Video.mp4"}};
  for (const auto& c : cases) {
    auto handle = Open(EncapsulatedFile(c.syntax, 3, {0, 18, 32}, fragments));
    ASSERT_EQ(Names(*handle), (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt", c.name}));
    const VirtualEntry& video = handle->entries[2];
    EXPECT_EQ(video.size, 20u);
    EXPECT_EQ(Produce(video), Concat(Concat(fragments[0], fragments[1]), fragments[2]));
  }
}

TEST(BuildEntryList, VideoWithOnlyAnOffsetTableIsEmpty) {
  auto handle = Open(EncapsulatedFile("1.2.840.10008.1.2.4.102", 1, {}, {}));
  const std::optional<VirtualEntry> video = Entry(*handle, "Images\\Video.mp4");
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->size, 0u);
  EXPECT_TRUE(Produce(*video).empty());
}

TEST(BuildEntryList, EncapsulatedPixelDataWithoutFragmentsListsNothing) {
  auto handle = Open(EncapsulatedFile(kJpegBaseline, 1, {}, {}));
  EXPECT_EQ(Names(*handle), (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt"}));
}

// ---------------------------------------------------------------------------------------------

TEST(AddImageEntryPair, ListsPngThenJpegWithEstimatePlusProvenance) {
  ArchiveHandle handle;
  handle.archivePath = kPath;
  AddImageEntryPair(
      handle, u"Images\\Frame_0007", 263222, [](ByteBuffer&) { return false; }, 6);
  ASSERT_EQ(Names(handle), (std::vector<std::string>{"Images\\Frame_0007.png", "Images\\Frame_0007.jpg"}));
  EXPECT_EQ(handle.entries[0].size, 263222 + ProvenanceSize(ImageFormat::png, handle.archivePath, 6));
  EXPECT_EQ(handle.entries[1].size, 263222 + ProvenanceSize(ImageFormat::jpeg, handle.archivePath, 6));
  for (const VirtualEntry& e : handle.entries) {
    EXPECT_TRUE(e.sizeIsEstimate);
    EXPECT_FALSE(e.isCached);
  }
}

VirtualEntry Estimated(std::string name, bool succeeds) {
  VirtualEntry e;
  e.name = Widen(name);
  e.size = 1000;
  e.sizeIsEstimate = true;
  e.producer = [succeeds, name](ByteBuffer& out) {
    out = Bytes(name);
    return succeeds;
  };
  return e;
}

TEST(PreproduceEstimatedEntries, ProducesUpToThirtyTwoAndDropsFailures) {
  ArchiveHandle handle;
  AddTextEntry(handle, u"Tags.txt", u"x");
  for (int i = 0; i < 32; ++i) handle.entries.push_back(Estimated("image" + std::to_string(i), i % 5 != 3));
  AddTextEntry(handle, u"last.txt", u"y");
  PreproduceEstimatedEntries(handle);

  std::vector<std::string> expected = {"Tags.txt"};
  for (int i = 0; i < 32; ++i)
    if (i % 5 != 3) expected.push_back("image" + std::to_string(i));
  expected.push_back("last.txt");
  EXPECT_EQ(Names(handle), expected);
  for (const VirtualEntry& e : handle.entries) {
    if (!e.sizeIsEstimate) {
      EXPECT_FALSE(e.isCached);
      continue;
    }
    EXPECT_TRUE(e.isCached);
    EXPECT_EQ(e.cachedContent, Bytes(Narrow(e.name)));
    EXPECT_EQ(e.size, e.cachedContent.size());
  }
}

TEST(PreproduceEstimatedEntries, LeavesMoreThanThirtyTwoEstimatesAlone) {
  ArchiveHandle handle;
  for (int i = 0; i < 33; ++i) handle.entries.push_back(Estimated("image" + std::to_string(i), i != 0));
  PreproduceEstimatedEntries(handle);
  ASSERT_EQ(handle.entries.size(), 33u);
  for (const VirtualEntry& e : handle.entries) {
    EXPECT_FALSE(e.isCached);
    EXPECT_EQ(e.size, 1000u);
  }
}

TEST(PreproduceEstimatedEntries, ProducesOnlyWhileTheEstimatesFitTheByteBudget) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    bool produced;
  };
  std::vector<uint64_t> sixteenPairs(32, 8 * kMiB);
  std::vector<uint64_t> sixteenPairsOver = sixteenPairs;
  sixteenPairsOver.back() += 1;
  const Case cases[] = {
      {"one picture of exactly the budget", {256 * kMiB}, true},
      {"one picture a byte over", {256 * kMiB + 1}, false},
      {"sixteen pairs adding up to the budget", sixteenPairs, true},
      {"sixteen pairs a byte over", sixteenPairsOver, false},
  };
  for (const Case& c : cases) {
    ArchiveHandle handle;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      handle.entries.push_back(Estimated("image" + std::to_string(i), true));
      handle.entries.SetSize(handle.entries.size() - 1, c.sizes[i]);
    }
    PreproduceEstimatedEntries(handle);
    ASSERT_EQ(handle.entries.size(), c.sizes.size()) << c.name;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(handle.entries[i].isCached, c.produced) << c.name;
      EXPECT_EQ(handle.entries[i].size, c.produced ? handle.entries[i].cachedContent.size() : c.sizes[i]) << c.name;
    }
  }
}

}  // namespace

namespace {

ByteBuffer ReadFixture(const char* name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/archive/" + name, std::ios::binary);
  return ByteBuffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ByteBuffer Jpeg2000File(const std::vector<uint32_t>& offsets, const std::vector<ByteBuffer>& fragments) {
  Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2").Text(0x0028, 0x0008, "IS", "2");
  w.US(0x0028, 0x0010, {5}).US(0x0028, 0x0011, {6}).US(0x0028, 0x0100, {8}).US(0x0028, 0x0101, {8});
  EncapsulatedPixelData(w, offsets, fragments);
  // ISO/IEC 15444-2 extensions are not among the syntaxes decoded here, only by the platform.
  return Concat(Preamble("1.2.840.10008.1.2.4.92"), w.bytes);
}

TEST(BuildEntryList, PlatformDecodedFramesGetPicturesBeforeTheirStreams) {
  const ByteBuffer codestream = ReadFixture("gray8_6x5.j2k");
  ASSERT_GT(codestream.size(), 40u);
  // Frame 1 is split over two fragments; the offset table says where frame 2 begins.
  const ByteBuffer head(codestream.begin(), codestream.begin() + 40);
  const ByteBuffer tail(codestream.begin() + 40, codestream.end());
  auto handle = Open(Jpeg2000File({0, uint32_t(16 + codestream.size())}, {head, tail, codestream}));
  ASSERT_EQ(Names(*handle),
            (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt", "Images\\Frame_0001.png",
                                      "Images\\Frame_0001.jpg", "Images\\Frame_0001.j2k", "Images\\Frame_0002.png",
                                      "Images\\Frame_0002.jpg", "Images\\Frame_0002.j2k"}));
  for (int frame = 0; frame < 2; ++frame) {
    const VirtualEntry& png = handle->entries[size_t(2 + 3 * frame)];
    const VirtualEntry& jpeg = handle->entries[size_t(3 + 3 * frame)];
    const VirtualEntry& stream = handle->entries[size_t(4 + 3 * frame)];
    // Four estimated entries are produced while opening and listed at their real sizes.
    for (const VirtualEntry* picture : {&png, &jpeg}) {
      EXPECT_TRUE(picture->sizeIsEstimate);
      ASSERT_TRUE(picture->isCached);
      EXPECT_EQ(picture->size, picture->cachedContent.size());
    }
    const std::string pngText = ProvenanceText(ImageFormat::png, handle->archivePath, frame);
    ASSERT_GT(png.cachedContent.size(), 41 + pngText.size());
    EXPECT_EQ(std::string(png.cachedContent.begin() + 37, png.cachedContent.begin() + 41), "tEXt");
    EXPECT_EQ(std::string(png.cachedContent.begin() + 41, png.cachedContent.begin() + 41 + ptrdiff_t(pngText.size())),
              pngText);
    const std::string jpegText = ProvenanceText(ImageFormat::jpeg, handle->archivePath, frame);
    ASSERT_GT(jpeg.cachedContent.size(), 6 + jpegText.size());
    EXPECT_EQ(std::string(jpeg.cachedContent.begin() + 6, jpeg.cachedContent.begin() + 6 + ptrdiff_t(jpegText.size())),
              jpegText);
    // The compressed stream itself is handed out unchanged: no provenance in a JPEG 2000 stream.
    EXPECT_FALSE(stream.sizeIsEstimate);
    EXPECT_EQ(stream.size, codestream.size());
    EXPECT_EQ(Produce(stream), codestream);
  }
}

// Two components, 16-bit colour: image classes the renderer does not take. Under a JPEG 2000 syntax of our own
// decoder (HT ones included) such frames are streams only, on every platform alike, although the codestream
// is one the platform's imaging component could decode.
TEST(BuildEntryList, OwnJpeg2000SyntaxWithAnUnrenderedClassListsOnlyTheStreams) {
  const ByteBuffer codestream = ReadFixture("gray8_6x5.j2k");
  for (const char* syntax :
       {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.203"}) {
    for (const auto& [samples, bits] : {std::pair<uint16_t, uint16_t>{2, 8}, {3, 16}}) {
      Writer w;
      w.US(0x0028, 0x0002, {samples}).Text(0x0028, 0x0004, "CS", samples == 3 ? "RGB" : "MONOCHROME2");
      w.US(0x0028, 0x0010, {5}).US(0x0028, 0x0011, {6}).US(0x0028, 0x0100, {bits}).US(0x0028, 0x0101, {bits});
      EncapsulatedPixelData(w, {}, {codestream});
      auto handle = Open(Concat(Preamble(syntax), w.bytes));
      EXPECT_EQ(Names(*handle),
                (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt", "Images\\Frame_0001.j2k"}))
          << syntax << ", " << samples << " samples of " << bits << " bits";
    }
  }
}

TEST(BuildEntryList, FailedPlatformTrialListsOnlyTheStreams) {
  const ByteBuffer notAnImage = Filled(30, 3);
  auto handle = Open(Jpeg2000File({}, {notAnImage, notAnImage}));
  EXPECT_EQ(Names(*handle), (std::vector<std::string>{"Tags.txt", "Structures\\FileMetaInformation.txt",
                                                      "Images\\Frame_0001.j2k", "Images\\Frame_0002.j2k"}));
}

}  // namespace

namespace {

TEST(NativeFrameCount, CutsDeclaredFramesToWholeFramesInTheValue) {
  const struct {
    const char* what;
    int32_t rows, columns, samples, bits, frames;
    uint32_t length;
    int32_t expected;
  } cases[] = {
      {"declared count fits", 4, 4, 1, 16, 3, 96, 3},
      {"ten declared, three and a half present", 4, 4, 1, 16, 10, 112, 3},
      {"value shorter than one frame", 4, 4, 1, 16, 2, 31, 0},
      {"colour 8-bit", 2, 3, 3, 8, 2, 36, 2},
      {"more data than declared", 2, 2, 1, 8, 1, 400, 1},
      {"32 bits allocated", 2, 2, 1, 32, 5, 48, 3},
      {"huge geometry does not wrap", 0x7FFFFFFF, 0x7FFFFFFF, 3, 32, 2, 0xFFFFFFF0u, 0},
      {"no rows", 0, 4, 1, 16, 3, 96, 0},
  };
  for (const auto& c : cases) {
    DicomElement pixelData;
    pixelData.length = c.length;
    ImageDescription d;
    d.rows = c.rows;
    d.columns = c.columns;
    d.samplesPerPixel = c.samples;
    d.bitsAllocated = c.bits;
    d.numberOfFrames = c.frames;
    d.pixelData = &pixelData;
    EXPECT_EQ(NativeFrameCount(d), c.expected) << c.what;
  }
}

TEST(BuildEntryList, SequenceListingsComeBeforeImageEntries) {
  Writer w;
  w.Header(0x0088, 0x0200, "SQ", kUndefined).Item().US(0x0028, 0x0010, {1}).ItemEnd().SequenceEnd();
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", Filled(4, 0));
  w.Bytes(0x7FE1, 0x1010, "OB", Filled(4, 0));
  auto handle = Open(Concat(Preamble(kExplicitLittle), w.bytes));
  const std::vector<std::string> names = Names(*handle);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[2], "Structures\\0088-0200_" + std::string(TagKeyword(0x0088, 0x0200)) + ".txt");
  EXPECT_EQ(names[3], "Binary\\7FE1-1010_PrivateData.bin");
  EXPECT_EQ(names.back(), "Images\\PixelData.raw");
}

}  // namespace
