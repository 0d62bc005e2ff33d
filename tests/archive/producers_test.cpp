/*
 * Calls each extraction producer directly on a handle whose bytes are set by hand, so no DICOM
 * parsing is involved. The tests check the returned flag and, on success, the exact output,
 * clearing the shared buffer between calls.
 */
#include "archive/producers.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/dicom_writer.h"

namespace {

constexpr char16_t kPath[] = u"C:\\data\\ct.dcm";

using testing_dicom::Concat;
using testing_dicom::Filled;

TEST(Producers, SpansBeyondTheFileBytesFail) {
  ArchiveHandle handle;
  // Filled counts up from its second argument, so byte i holds i and a copied range reveals its
  // own offset.
  handle.file.bytes = Filled(100, 0);
  const std::vector<FragmentSpan> inside = {{10, 20}, {0, 5}};
  const std::vector<FragmentSpan> beyond = {{10, 20}, {90, 11}};
  // In 32 bits 50 + 0xFFFFFFFF wraps to 49, which would look inside the 100 bytes.
  const std::vector<FragmentSpan> huge = {{size_t(50), 0xFFFFFFFFu}};

  ByteBuffer out;
  EXPECT_TRUE((ValueProducer{&handle, 90, 10}(out)));
  EXPECT_EQ(out, Filled(10, 90));
  out.clear();
  EXPECT_FALSE((ValueProducer{&handle, 90, 11}(out)));
  out.clear();
  // Even an empty range fails once its offset passes the end.
  EXPECT_FALSE((ValueProducer{&handle, 101, 0}(out)));
  out.clear();
  EXPECT_FALSE((ValueProducer{&handle, 1, 0xFFFFFFFFu}(out)));

  out.clear();
  // Index -1 yields the spans alone, in list order: bytes 10 to 29, then 0 to 4.
  EXPECT_TRUE((StreamProducer{&handle, inside, -1}(out)));
  EXPECT_EQ(out, Concat(Filled(20, 10), Filled(5, 0)));
  for (const auto* spans : {&beyond, &huge}) {
    out.clear();
    EXPECT_FALSE((StreamProducer{&handle, *spans, 0}(out)));
    out.clear();
    EXPECT_FALSE((CompressedPassThroughProducer{&handle, *spans}(out)));
  }
  out.clear();
  EXPECT_TRUE((CompressedPassThroughProducer{&handle, inside}(out)));
  EXPECT_EQ(out, Concat(Filled(20, 10), Filled(5, 0)));
}

TEST(Producers, PassThroughNeverAddsProvenance) {
  ArchiveHandle handle;
  handle.archivePath = kPath;
  handle.file.bytes = {0xFF, 0xD8, 0xFF, 0xD9};
  ByteBuffer out;
  EXPECT_TRUE((CompressedPassThroughProducer{&handle, {{0, 4}}}(out)));
  EXPECT_EQ(out, handle.file.bytes);
}

TEST(Producers, EncodedImageFailsWhenItsInnerProducerFails) {
  ArchiveHandle handle;
  EncodedImageProducer producer{[](ByteBuffer&) { return false; }, ImageFormat::png, &handle, 0};
  ByteBuffer out;
  EXPECT_FALSE(producer(out));
}

}  // namespace
