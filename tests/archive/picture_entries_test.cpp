// Rendered pictures in the listing: frames, icons and overlays as PNG/JPEG pairs, their estimated
// sizes, and the pictures made while the archive opens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "archive/producers.h"
#include "imaging/decoded_image.h"
#include "imaging/provenance.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

constexpr char16_t kPath[] = u"C:\\data\\ct.dcm";

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::unique_ptr<ArchiveHandle> Open(const ByteBuffer& body) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = kPath;
  handle->file.bytes = Concat(Preamble("1.2.840.10008.1.2.1"), body);
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  BuildEntryList(*handle);
  return handle;
}

std::vector<std::string> Names(const ArchiveHandle& handle, std::string_view folder = "Images\\") {
  std::vector<std::string> names;
  for (const VirtualEntry& e : handle.entries)
    if (Narrow(e.name).rfind(folder, 0) == 0) names.push_back(Narrow(e.name));
  return names;
}

std::optional<VirtualEntry> Entry(const ArchiveHandle& handle, std::string_view name) {
  for (const VirtualEntry& e : handle.entries)
    if (Narrow(e.name) == name) return e;
  return std::nullopt;
}

// A MONOCHROME2 image of `frames` frames; `frameBytes` of pixel data written in all.
void GrayImage(Writer& w, int rows, int columns, int frames, size_t pixelBytes, int bits = 16) {
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.Text(0x0028, 0x0008, "IS", std::to_string(frames));
  w.US(0x0028, 0x0010, {uint16_t(rows)}).US(0x0028, 0x0011, {uint16_t(columns)});
  w.US(0x0028, 0x0100, {uint16_t(bits)}).US(0x0028, 0x0101, {uint16_t(bits)});
  ByteBuffer pixels(pixelBytes);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 3);
  w.Bytes(0x7FE0, 0x0010, bits == 8 ? "OB" : "OW", pixels);
}

void Overlay(Writer& w, uint16_t group, int rows, int columns) {
  w.US(group, 0x0010, {uint16_t(rows)}).US(group, 0x0011, {uint16_t(columns)});
  w.Bytes(group, 0x3000, "OW", ByteBuffer(size_t(rows * columns + 15) / 16 * 2, 0x5A));
}

uint64_t Provenance(const ArchiveHandle& h, bool jpeg, int32_t index) {
  return ProvenanceSize(jpeg ? ImageFormat::jpeg : ImageFormat::png, h.archivePath, index);
}

}  // namespace

TEST(PictureEntries, SingleFrameIsRenderedAtOpenWithExactSizesAndProvenance) {
  Writer w;
  GrayImage(w, 512, 512, 1, 512 * 512 * 2);
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h),
            (std::vector<std::string>{"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\PixelData.raw"}));
  const std::optional<VirtualEntry> png = Entry(*h, "Images\\Frame_0001.png");
  const std::optional<VirtualEntry> jpg = Entry(*h, "Images\\Frame_0001.jpg");
  ASSERT_TRUE(png && jpg);
  for (const VirtualEntry* e : {&*png, &*jpg}) {
    EXPECT_TRUE(e->isCached);
    EXPECT_EQ(e->size, e->cachedContent.size());
  }
  EXPECT_EQ(Entry(*h, "Images\\PixelData.raw")->size, 524288u);

  // "QUORLTH1", NUL, the path, "|", "0": 25 bytes in a tEXt chunk right after IHDR.
  const ByteBuffer& p = png->cachedContent;
  ASSERT_GT(p.size(), 33u + 37u);
  EXPECT_EQ(0, std::memcmp(p.data() + 12, "IHDR", 4));
  EXPECT_EQ(0, std::memcmp(p.data() + 33, "\0\0\0\x19tEXtQUORLTH1\0C:\\data\\ct.dcm|0", 33));
  const ByteBuffer& j = jpg->cachedContent;
  ASSERT_GT(j.size(), 31u);
  EXPECT_EQ(0, std::memcmp(j.data(), "\xFF\xD8\xFF\xFE\x00\x1BQUORLTH1|C:\\data\\ct.dcm|0", 31));

  // Extracting again gives the same bytes.
  ByteBuffer again;
  ASSERT_TRUE(png->producer(again));
  EXPECT_EQ(again, p);
}

TEST(PictureEntries, TwentyFramesKeepTheirEstimates) {
  Writer w;
  GrayImage(w, 512, 512, 20, 512 * 512 * 2 * 20);
  auto h = Open(w.bytes);
  std::vector<std::string> names = Names(*h);
  ASSERT_EQ(names.size(), 41u);
  EXPECT_EQ(names[38], "Images\\Frame_0020.png");
  EXPECT_EQ(names[40], "Images\\PixelData.raw");
  for (int32_t i = 0; i < 20; ++i) {
    for (bool jpeg : {false, true}) {
      const VirtualEntry& e = h->entries[size_t(h->entries.size() - 41 + size_t(2 * i) + (jpeg ? 1 : 0))];
      EXPECT_TRUE(e.sizeIsEstimate);
      EXPECT_FALSE(e.isCached);
      EXPECT_EQ(e.size, 263222u + Provenance(*h, jpeg, i)) << Narrow(e.name);
    }
  }
  // Produced on demand, the picture is a real PNG.
  ByteBuffer png;
  ASSERT_TRUE(h->entries[h->entries.size() - 41].producer(png));
  EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG", 4));
}

TEST(PictureEntries, SixteenFramesAreAllRenderedAtOpen) {
  Writer w;
  GrayImage(w, 512, 512, 16, 512 * 512 * 2 * 16);
  auto h = Open(w.bytes);
  int cached = 0;
  for (const VirtualEntry& e : h->entries)
    if (e.sizeIsEstimate) {
      EXPECT_TRUE(e.isCached) << Narrow(e.name);
      EXPECT_EQ(e.size, e.cachedContent.size());
      ++cached;
    }
  EXPECT_EQ(cached, 32);
  // Frame 16 carries the index 15.
  const std::optional<VirtualEntry> last = Entry(*h, "Images\\Frame_0016.jpg");
  ASSERT_TRUE(last);
  EXPECT_EQ(0, std::memcmp(last->cachedContent.data() + 6, "QUORLTH1|C:\\data\\ct.dcm|15", 26));
}

// Files of a few bytes whose frame declares hundreds of megapixels: their pictures would need far
// more than 256 MiB of bitmaps, so the open lists their estimates instead of rendering them.
TEST(PictureEntries, HugeDeclaredFramesAreNotRenderedAtOpen) {
  struct Case {
    const char* file;
    const char* stream;
    uint64_t samples;
  };
  const Case cases[] = {
      {"j2k_16384x16384.bin", "Images\\Frame_0001.j2k", 16384u * 16384u},
      {"rle_40000x40000.bin", "Images\\Frame_0001.rle", 40000u * 40000u},
      {"ljpeg_40000x40000.bin", "Images\\Frame_0001.ljpg", 40000u * 40000u},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/hostile/" + c.file, std::ios::binary);
    auto h = std::make_unique<ArchiveHandle>();
    h->archivePath = kPath;
    h->file.bytes = ByteBuffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(h->file.bytes.size(), 300u) << c.file;
    ASSERT_TRUE(LoadDicomBytes(h->file)) << c.file;
    BuildEntryList(*h);
    EXPECT_EQ(Names(*h), (std::vector<std::string>{"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", c.stream}))
        << c.file;
    for (bool jpeg : {false, true}) {
      const std::optional<VirtualEntry> e = Entry(*h, jpeg ? "Images\\Frame_0001.jpg" : "Images\\Frame_0001.png");
      ASSERT_TRUE(e) << c.file;
      EXPECT_TRUE(e->sizeIsEstimate) << c.file;
      EXPECT_FALSE(e->isCached) << c.file;
      EXPECT_EQ(e->size, c.samples + 1078u + Provenance(*h, jpeg, 0)) << c.file;
    }
  }
}

TEST(PictureEntries, FramesStopAtTheLastWholeFrame) {
  Writer w;
  GrayImage(w, 4, 4, 10, 32 * 3 + 16);  // 3.5 frames of 32 bytes
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h),
            (std::vector<std::string>{"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0002.png",
                                      "Images\\Frame_0002.jpg", "Images\\Frame_0003.png", "Images\\Frame_0003.jpg",
                                      "Images\\PixelData.raw"}));
}

TEST(PictureEntries, UnsupportedImageListsOnlyTheRawPixelData) {
  Writer w;
  w.US(0x0028, 0x0002, {3}).Text(0x0028, 0x0004, "CS", "YBR_PARTIAL_420");
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(12));
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h), (std::vector<std::string>{"Images\\PixelData.raw"}));
}

TEST(PictureEntries, FailingPicturesLeaveTheListingAtOpen) {
  // PALETTE COLOR without lookup tables: class 2, listed, but it cannot be rendered.
  Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "PALETTE COLOR");
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(4));
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h), (std::vector<std::string>{"Images\\PixelData.raw"}));
}

TEST(PictureEntries, IconsAreNumberedByListedItemsAndFollowThePixelData) {
  Writer w;
  w.Header(0x0088, 0x0200, "SQ", kUndefined);
  w.Item().US(0x0028, 0x0010, {2}).ItemEnd();  // no pixel data: skipped
  w.Item();
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {3}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer{1, 2, 3, 4, 5, 6});
  w.ItemEnd();
  w.Item();  // PALETTE COLOR without top-level tables: listed, cannot be rendered, dropped at open
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "PALETTE COLOR");
  w.US(0x0028, 0x0010, {1}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer{1, 2});
  w.ItemEnd();
  w.SequenceEnd();
  GrayImage(w, 2, 2, 1, 8);
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h),
            (std::vector<std::string>{"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\PixelData.raw",
                                      "Images\\Icon_01.png", "Images\\Icon_01.jpg"}));
  // The sequence still has its Structures listing ahead of every image entry.
  EXPECT_EQ(Names(*h, "Structures\\0088-0200").size(), 1u);
}

TEST(PictureEntries, PaletteIconIsListedWhenTooManyPicturesToRenderAtOpen) {
  Writer w;
  w.Header(0x0088, 0x0200, "SQ", kUndefined).Item();
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "PALETTE COLOR");
  w.US(0x0028, 0x0010, {1}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer{1, 2});
  w.ItemEnd().SequenceEnd();
  GrayImage(w, 2, 2, 16, 8 * 16);  // 32 frame entries + 2 icon entries: nothing is made at open
  auto h = Open(w.bytes);
  const std::optional<VirtualEntry> icon = Entry(*h, "Images\\Icon_01.png");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->sizeIsEstimate);
  EXPECT_EQ(icon->size, 8u + 54 + Provenance(*h, false, 0));  // colour: 2 x 3 bytes padded to 8
  ByteBuffer out;
  EXPECT_FALSE(icon->producer(out));
  EXPECT_FALSE(Entry(*h, "Images\\Frame_0001.png")->isCached);
}

TEST(PictureEntries, OverlaysOfEvenGroupsOnly) {
  Writer w;
  Overlay(w, 0x6001, 2, 2);  // odd group: never examined
  Overlay(w, 0x6002, 3, 5);
  Overlay(w, 0x601E, 1, 1);
  Overlay(w, 0x6020, 1, 1);  // beyond the repeating range
  auto h = Open(w.bytes);
  EXPECT_EQ(Names(*h), (std::vector<std::string>{"Images\\Overlay_6002.png", "Images\\Overlay_6002.jpg",
                                                 "Images\\Overlay_601E.png", "Images\\Overlay_601E.jpg"}));
  for (const VirtualEntry& e : h->entries)
    if (e.sizeIsEstimate) {
      EXPECT_TRUE(e.isCached);
      EXPECT_EQ(e.size, e.cachedContent.size());
    }
}

TEST(PictureEntries, OverlayEstimateIsTheBitmapSizePlusProvenance) {
  Writer w;
  GrayImage(w, 2, 2, 16, 8 * 16);  // 32 estimated entries already
  Overlay(w, 0x6002, 3, 5);
  auto h = Open(w.bytes);
  const std::optional<VirtualEntry> png = Entry(*h, "Images\\Overlay_6002.png");
  const std::optional<VirtualEntry> jpg = Entry(*h, "Images\\Overlay_6002.jpg");
  ASSERT_TRUE(png && jpg);
  EXPECT_EQ(png->size, 1102u + Provenance(*h, false, 0));
  EXPECT_EQ(jpg->size, 1102u + Provenance(*h, true, 0));
  EXPECT_FALSE(png->isCached);  // 34 estimated entries: nothing made at open
}

TEST(PictureEntries, OwnDecodedFramesGetPicturesBeforeTheirStreams) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/rle/multiframe16.dcmtk.dcm", std::ios::binary);
  auto h = std::make_unique<ArchiveHandle>();
  h->archivePath = kPath;
  h->file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_TRUE(LoadDicomBytes(h->file));
  BuildEntryList(*h);
  std::vector<std::string> names = Names(*h);
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(names[0], "Images\\Frame_0001.png");
  EXPECT_EQ(names[1], "Images\\Frame_0001.jpg");
  EXPECT_EQ(names[2], "Images\\Frame_0001.rle");
  EXPECT_EQ(names[3], "Images\\Frame_0002.png");
  for (const VirtualEntry& e : h->entries) {
    if (e.sizeIsEstimate) {
      EXPECT_TRUE(e.isCached) << Narrow(e.name);
    }
  }
}

TEST(PictureEntries, EachPictureIsRenderedOnceAtOpenForBothFormats) {
  Writer w;
  GrayImage(w, 4, 6, 2, 4 * 6 * 2 * 2);
  auto handle = Open(w.bytes);
  const std::optional<VirtualEntry> png = Entry(*handle, "Images\\Frame_0001.png");
  const std::optional<VirtualEntry> jpg = Entry(*handle, "Images\\Frame_0001.jpg");
  ASSERT_TRUE(png && jpg);
  ASSERT_TRUE(png->isCached && jpg->isCached);

  // The same pair, with a bitmap producer that counts its calls.
  ArchiveHandle counted;
  counted.archivePath = kPath;
  counted.file.bytes = handle->file.bytes;
  ASSERT_TRUE(LoadDicomBytes(counted.file));
  std::atomic<int> calls{0};  // the pictures may be rendered on several threads
  const ByteBuffer reference = [&] {
    ByteBuffer bitmap;
    const auto* producer = png->producer.target<EncodedImageProducer>();
    EXPECT_NE(producer, nullptr);
    if (producer) producer->inner(bitmap);
    return bitmap;
  }();
  EntryProducer countingBitmap = [&](ByteBuffer& out) {
    ++calls;
    out = reference;
    return true;
  };
  AddImageEntryPair(counted, u"Images\\Frame_0001", 100, countingBitmap, 0);
  AddImageEntryPair(counted, u"Images\\Frame_0002", 100, countingBitmap, 1);
  PreproduceEstimatedEntries(counted);
  EXPECT_EQ(calls.load(), 2);
  ASSERT_EQ(counted.entries.size(), 4u);
  EXPECT_EQ(counted.entries[0].cachedContent, png->cachedContent);
  EXPECT_EQ(counted.entries[1].cachedContent, jpg->cachedContent);
  // Extraction later makes the same bytes by rendering again.
  ByteBuffer again;
  ASSERT_TRUE(counted.entries[1].producer(again));
  EXPECT_EQ(again, counted.entries[1].cachedContent);
}

namespace {

std::unique_ptr<ArchiveHandle> OpenViewerFixture(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/imaging/viewer/" + name, std::ios::binary);
  auto h = std::make_unique<ArchiveHandle>();
  h->archivePath = kPath;
  h->file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_TRUE(LoadDicomBytes(h->file)) << name;
  BuildEntryList(*h);
  return h;
}

}  // namespace

// What a viewer shows beyond the plain Image Pixel attributes is listed, and what is listed is made:
// every picture below is produced at open (exact sizes), none is dropped.
TEST(PictureEntries, ViewerPicturesAreListedAndMade) {
  struct Case {
    const char* fixture;
    std::vector<std::string> pictures;
  } cases[] = {
      {"icon_own_palette.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\PixelData.raw", "Images\\Icon_01.png",
        "Images\\Icon_01.jpg"}},
      {"icon_own_palette_rle.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0001.rle", "Images\\Icon_01.png",
        "Images\\Icon_01.jpg"}},
      {"ybr_full_422.dcm", {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\PixelData.raw"}},
      {"overlay_frames.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0002.png", "Images\\Frame_0002.jpg",
        "Images\\PixelData.raw", "Images\\Overlay_6000_Frame_0001.png", "Images\\Overlay_6000_Frame_0001.jpg",
        "Images\\Overlay_6000_Frame_0002.png", "Images\\Overlay_6000_Frame_0002.jpg"}},
      {"overlay_in_pixels.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\PixelData.raw", "Images\\Overlay_6000.png",
        "Images\\Overlay_6000.jpg"}},
      {"enhanced_groups.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0002.png", "Images\\Frame_0002.jpg",
        "Images\\Frame_0003.png", "Images\\Frame_0003.jpg", "Images\\PixelData.raw"}},
  };
  for (const Case& c : cases) {
    auto h = OpenViewerFixture(c.fixture);
    EXPECT_EQ(Names(*h), c.pictures) << c.fixture;
    for (const VirtualEntry& e : h->entries) {
      if (e.sizeIsEstimate) {
        EXPECT_TRUE(e.isCached && e.size == e.cachedContent.size()) << Narrow(e.name);
      }
    }
  }
}

// With more than 32 estimated entries nothing is made at open: each estimate is then what the
// producer makes, so a listed size is never wrong by more than the encoder's output.
TEST(PictureEntries, ViewerPictureEstimatesAreTheBitmapSizes) {
  Writer w;
  // 17 frames of 4:2:2 colour, 3 x 2 pixels: 2 bytes a pixel, 12 bytes a frame.
  w.US(0x0028, 0x0002, {3}).Text(0x0028, 0x0004, "CS", "YBR_FULL_422").Text(0x0028, 0x0008, "IS", "17");
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {3}).US(0x0028, 0x0100, {8});
  // A 17-frame overlay of 2 x 3 bits: 102 bits.
  w.US(0x6000, 0x0010, {2}).US(0x6000, 0x0011, {3}).Text(0x6000, 0x0015, "IS", "17");
  w.Bytes(0x6000, 0x3000, "OW", ByteBuffer(14, 0x5A));
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(17 * 12, 0x80));
  auto h = Open(w.bytes);
  size_t frames = 0, overlays = 0;
  for (const VirtualEntry& e : h->entries) {
    const std::string name = Narrow(e.name);
    if (!e.sizeIsEstimate) continue;
    EXPECT_FALSE(e.isCached) << name;
    const bool isFrame = name.rfind("Images\\Frame_", 0) == 0;
    const bool isOverlay = name.rfind("Images\\Overlay_6000_Frame_", 0) == 0;
    size_t& count = isFrame ? frames : overlays;
    if (!isFrame && !isOverlay) continue;
    const int32_t index = int32_t(count++ / 2);
    const bool jpeg = name.substr(name.size() - 4) == ".jpg";
    const uint64_t bitmapSize = isFrame ? 12u * 2 + 54 : 4u * 2 + 1078;
    EXPECT_EQ(e.size, bitmapSize + Provenance(*h, jpeg, index)) << name;
    // The bitmap the picture is encoded from is as large as its estimate said.
    const auto* picture = e.producer.target<EncodedImageProducer>();
    ASSERT_NE(picture, nullptr);
    ByteBuffer bitmap;
    ASSERT_TRUE(picture->inner(bitmap)) << name;
    EXPECT_EQ(bitmap.size(), bitmapSize) << name;
  }
  EXPECT_EQ(frames, 34u);
  EXPECT_EQ(overlays, 34u);
}

// An icon that dcmcjpeg encapsulated in JPEG Baseline along with the frame: the platform's imaging
// component decodes its stream. The truth is dcmtk's own decode of that icon (dcmdjpeg): the ramp
// 64 + 8 (x + y) that was written, which dcmcjpeg stored shifted down to start at 0, within the loss.
TEST(PictureEntries, JpegBaselineIconIsDecodedByThePlatform) {
  auto h = OpenViewerFixture("icon_gray_jpeg.dcm");
  ASSERT_TRUE(h);
  const std::optional<VirtualEntry> png = Entry(*h, "Images\\Icon_01.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->isCached);
  imaging_test::DecodedImage image;
  ASSERT_TRUE(imaging_test::DecodePngFile(png->cachedContent, image));
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 8u);
  ASSERT_EQ(image.channels, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(int(image.pixels[size_t(y * 8 + x)]), 8 * (x + y), 6) << x << "," << y;
  EXPECT_TRUE(Entry(*h, "Images\\Icon_01.jpg").has_value());
}

namespace {

std::unique_ptr<ArchiveHandle> OpenFixture(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + name, std::ios::binary);
  auto h = std::make_unique<ArchiveHandle>();
  h->archivePath = kPath;
  h->file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_TRUE(LoadDicomBytes(h->file)) << name;
  BuildEntryList(*h);
  return h;
}

}  // namespace

// A JPEG Baseline or Extended frame keeps its stream as Frame_nnnn.jpg, and its rendered picture
// joins it as a PNG alone; the retired DCT syntaxes keep their .ljpg stream beside a picture pair.
TEST(PictureEntries, DctFramesGetAPngBesideTheirJpegStream) {
  const struct {
    const char* file;
    std::vector<std::string> names;
  } cases[] = {
      {"jpeg_dct/gray8.baseline.dcmtk.dcm", {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg"}},
      {"jpeg_dct/rgb8.ybr422.dcmtk.dcm", {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg"}},
      {"jpeg_dct/multi12.extended.dcmtk.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0002.png", "Images\\Frame_0002.jpg"}},
      {"jpeg_dct/gray8.spectral.dcmtk.dcm",
       {"Images\\Frame_0001.png", "Images\\Frame_0001.jpg", "Images\\Frame_0001.ljpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<ArchiveHandle> h = OpenFixture(c.file);
    EXPECT_EQ(Names(*h), c.names);
    // Every picture was made at open (a handful of them) and is a PNG of the frame's size.
    for (const VirtualEntry& e : h->entries) {
      if (!e.sizeIsEstimate) continue;
      EXPECT_TRUE(e.isCached) << Narrow(e.name);
    }
    const std::optional<VirtualEntry> png = Entry(*h, "Images\\Frame_0001.png");
    ASSERT_TRUE(png);
    imaging_test::DecodedImage image;
    ASSERT_TRUE(imaging_test::DecodePngFile(png->cachedContent, image));
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(h->file, h->file.elements, d));
    EXPECT_EQ(image.width, uint32_t(d.columns));
    EXPECT_EQ(image.height, uint32_t(d.rows));
    EXPECT_EQ(image.channels, d.samplesPerPixel);
  }
}

// The .jpg stream of a DCT frame is not rendered: it is the frame's own bytes, with the provenance.
TEST(PictureEntries, DctStreamEntryIsTheFramesOwnJpeg) {
  std::unique_ptr<ArchiveHandle> h = OpenFixture("jpeg_dct/gray8.baseline.dcmtk.dcm");
  const std::optional<VirtualEntry> jpg = Entry(*h, "Images\\Frame_0001.jpg");
  ASSERT_TRUE(jpg);
  EXPECT_FALSE(jpg->sizeIsEstimate);
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(h->file, h->file.elements, d));
  EXPECT_EQ(jpg->size, uint64_t(d.pixelData->fragments[1].length) + Provenance(*h, true, 0));
}

// dcmcjpeg compresses the icon along with the frame: our decoder renders it as well, to the usual
// pair, and the frame keeps its PNG and stream.
TEST(PictureEntries, IconInJpegIsDecodedByOurDecoder) {
  std::unique_ptr<ArchiveHandle> h = OpenFixture("jpeg_dct/rgb8.icon.dcmtk.dcm");
  EXPECT_EQ(Names(*h), (std::vector<std::string>{"Images\\Frame_0001.png", "Images\\Frame_0001.jpg",
                                                 "Images\\Icon_01.png", "Images\\Icon_01.jpg"}));
  const std::optional<VirtualEntry> png = Entry(*h, "Images\\Icon_01.png");
  ASSERT_TRUE(png && png->isCached);
  imaging_test::DecodedImage image;
  ASSERT_TRUE(imaging_test::DecodePngFile(png->cachedContent, image));
  EXPECT_EQ(image.width, 23u);
  EXPECT_EQ(image.height, 15u);
  EXPECT_EQ(image.channels, 3);
}
