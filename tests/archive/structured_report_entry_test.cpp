// Where a structured report's text joins the listing, and what Tags.txt says of a cut tree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "dicom/values.h"
#include "listing/structured_report.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

// A file that cannot be opened gives an empty buffer here, not an error.
ByteBuffer ReadFile(const std::string& path) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + path, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes and their size must be in place before parsing, and the list is built from the parsed
// file. The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<ArchiveHandle> Open(ByteBuffer bytes) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = u"report.dcm";
  handle->file.bytes = std::move(bytes);
  handle->file.fileSize = handle->file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  BuildEntryList(*handle);
  return handle;
}

std::vector<std::string> Names(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (size_t i = 0; i < handle.entries.size(); ++i) names.push_back(WideToUtf8(handle.entries.Name(i)));
  return names;
}

// Runs the producer of the first entry with that name. A missing entry comes back as a marker
// text, so a failed comparison shows which name was sought.
std::string Content(const ArchiveHandle& handle, const std::string& name) {
  for (size_t i = 0; i < handle.entries.size(); ++i) {
    if (WideToUtf8(handle.entries.Name(i)) != name) continue;
    ByteBuffer out;
    EXPECT_TRUE(handle.entries.Produce(i, out));
    return std::string(out.begin(), out.end());
  }
  return "<no entry " + name + ">";
}

// A report whose root holds a chain of `levels` nested containers.
ByteBuffer Chain(int levels) {
  Writer w;
  w.Text(0x0040, 0xA040, "CS", "CONTAINER");
  // Each pass opens a sequence and an item of undefined length and leaves both open, so the next
  // pass nests inside. Chain(2) is the root, a container in it and another in that one.
  for (int i = 0; i < levels; ++i)
    w.Header(0x0040, 0xA730, "SQ", kUndefined)
        .Item()
        .Text(0x0040, 0xA010, "CS", "CONTAINS")
        .Text(0x0040, 0xA040, "CS", "CONTAINER");
  // Closes from the innermost level outwards, one item and one sequence for each level opened.
  for (int i = 0; i < levels; ++i) w.ItemEnd().SequenceEnd();
  return Concat(Preamble("1.2.840.10008.1.2.1"), w.bytes);
}

TEST(StructuredReportEntry, FollowsTheStructuresListingsAsUtf8WithByteOrderMark) {
  const auto handle = Open(ReadFile("sr/cad_report.dcm"));
  const std::vector<std::string> names = Names(*handle);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Tags.txt");
  EXPECT_EQ(names.back(), "Documents\\StructuredReport.txt");
  EXPECT_EQ(names[names.size() - 2].rfind("Structures\\", 0), 0u);
  const std::string content = Content(*handle, "Documents\\StructuredReport.txt");
  // The expected text comes from the same renderer, so this checks only the byte order mark and
  // the UTF-8 conversion; the literal name below pins the text itself.
  EXPECT_EQ(content, "\xEF\xBB\xBF" + WideToUtf8(StructuredReport(handle->file).text));
  EXPECT_NE(content.find("Patient    : Müller^Zoë"), std::string::npos);
  EXPECT_EQ(Content(*handle, "Tags.txt").find("Structured report"), std::string::npos);
}

TEST(StructuredReportEntry, AFileWithoutContentTreeHasNone) {
  for (const char* path : {"sample/sample.dcm", "charsets/latin1.dcm"}) {
    // The handle is gone before the loop body runs, which is fine because Names returns its own
    // strings.
    for (const std::string& name : Names(*Open(ReadFile(path))))
      EXPECT_EQ(name.find("StructuredReport"), std::string::npos) << path;
  }
}

TEST(StructuredReportEntry, TagsHeaderWarnsOnlyWhenTheTreeIsCut) {
  const std::string warning = "WARNING    : " + WideToUtf8(kStructuredReportCutWarning) + "\r\n";
  // The limit is inclusive and does not count the root: this many nested levels still give no
  // warning, one more does.
  const auto atLimit = Open(Chain(kMaxContentDepth));
  EXPECT_EQ(Content(*atLimit, "Tags.txt").find(warning), std::string::npos);
  const auto deeper = Open(Chain(kMaxContentDepth + 1));
  // If the warning were absent, find would return npos, the largest value, and the less-than check
  // below would fail, so it proves presence as well as position.
  const std::string tags = Content(*deeper, "Tags.txt");
  // In the header: before the first section.
  EXPECT_LT(tags.find(warning), tags.find("==="));
  // The depth is spelled out here, so this text must be kept in step with kMaxContentDepth.
  EXPECT_NE(Content(*deeper, "Documents\\StructuredReport.txt").find("... content nested deeper than 16 levels"),
            std::string::npos);
}

}  // namespace
