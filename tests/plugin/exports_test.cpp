// The WCX exports as the host drives them: the cursor, header fields, ProcessFile's operations,
// destinations and times, and closing.
#include "plugin/exports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "plugin/plugin.h"
#include "support/dicom_writer.h"
#include "support/temp_files.h"

namespace {

using testing_files::ReadAll;
using testing_files::TempFolder;
using testing_files::U16;
using testing_files::WriteTemp;

ByteBuffer SmallFile() {
  testing_dicom::Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT").Text(0x0010, 0x0010, "PN", "Doe");
  return testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes);
}

EntryProducer Bytes(std::string content) {
  return [content](ByteBuffer& out) {
    out.insert(out.end(), content.begin(), content.end());
    return true;
  };
}

VirtualEntry Entry(std::u16string name, uint64_t size, EntryProducer producer) {
  VirtualEntry e;
  e.name = std::move(name);
  e.size = size;
  e.producer = std::move(producer);
  return e;
}

// An open handle on a small file whose entries the test sets.
struct OpenHandle {
  ArchiveHandle* handle = nullptr;
  explicit OpenHandle(std::vector<VirtualEntry> entries, const char* fileName = "exports.dcm") {
    auto path = WriteTemp(fileName, SmallFile());
    int result = -1;
    handle = OpenArchiveCore(U16(path), result);
    EXPECT_EQ(result, 0);
    if (handle) {
      handle->entries.clear();
      for (VirtualEntry& e : entries) handle->entries.push_back(std::move(e));
    }
  }
  ~OpenHandle() { CloseArchive(handle); }
};

TEST(ExportsTest, HeaderCallsWalkTheListOnceThenReportTheEnd) {
  OpenHandle h({Entry(u"a.txt", 1, Bytes("a")), Entry(u"b.txt", 1, Bytes("b")), Entry(u"c.txt", 1, Bytes("c"))});
  auto header = std::make_unique<tHeaderDataExW>();
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) {
    ASSERT_EQ(ReadHeaderExW(h.handle, header.get()), 0);
    EXPECT_EQ(std::u16string(header->FileName), name);
  }
  std::memset(header.get(), 0x5A, sizeof *header);
  EXPECT_EQ(ReadHeaderExW(h.handle, header.get()), E_END_ARCHIVE);
  EXPECT_EQ(ReadHeaderExW(h.handle, header.get()), E_END_ARCHIVE);
  EXPECT_EQ(header->FileName[0], 0x5A5A) << "nothing is written past the end";
  EXPECT_EQ(ProcessFileW(h.handle, PK_SKIP, nullptr, nullptr), 0);
}

TEST(ExportsTest, SizesAreClampedOrSplitByHeaderKind) {
  OpenHandle h({Entry(u"big.raw", 3000000000ull, Bytes("")), Entry(u"big.raw", 3000000000ull, Bytes("")),
                Entry(u"huge.raw", 0x123456789ull, Bytes(""))});
  tHeaderData plain{};
  ASSERT_EQ(ReadHeader(h.handle, &plain), 0);
  EXPECT_EQ(plain.PackSize, 2147483647);
  EXPECT_EQ(plain.UnpSize, 2147483647);
  tHeaderDataEx ex{};
  ASSERT_EQ(ReadHeaderEx(h.handle, &ex), 0);
  EXPECT_EQ(ex.UnpSize, 3000000000u);
  EXPECT_EQ(ex.UnpSizeHigh, 0u);
  auto wide = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(h.handle, wide.get()), 0);
  EXPECT_EQ(wide->PackSize, 0x23456789u);
  EXPECT_EQ(wide->PackSizeHigh, 1u);
  EXPECT_EQ(wide->UnpVer, 20);
  EXPECT_EQ(wide->Flags, 0);
  EXPECT_EQ(wide->FileCRC, 0);
}

TEST(ExportsTest, LongNamesAreCutToTheFieldAndEndInZero) {
  std::u16string longName(1500, u'x');
  OpenHandle h({Entry(longName, 0, Bytes("")), Entry(longName, 0, Bytes("")), Entry(longName, 0, Bytes(""))});
  tHeaderData plain;
  std::memset(&plain, 0x5A, sizeof plain);
  ASSERT_EQ(ReadHeader(h.handle, &plain), 0);
  EXPECT_EQ(std::strlen(plain.FileName), 259u);
  auto ex = std::make_unique<tHeaderDataEx>();
  ASSERT_EQ(ReadHeaderEx(h.handle, ex.get()), 0);
  EXPECT_EQ(std::strlen(ex->FileName), 1023u);
  auto wide = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(h.handle, wide.get()), 0);
  EXPECT_EQ(std::u16string(wide->FileName).size(), 1023u);
}

TEST(ExportsTest, HeaderCallsWriteNothingPastFileAttr) {
  OpenHandle h({Entry(u"a", 1, Bytes("a"))});
  // A host's structure may be longer than the fields the plug-in fills.
  std::vector<uint8_t> buffer(sizeof(tHeaderDataExW) + 64, 0xA5);
  ASSERT_EQ(ReadHeaderExW(h.handle, reinterpret_cast<tHeaderDataExW*>(buffer.data())), 0);
  for (size_t i = sizeof(tHeaderDataExW); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

TEST(ExportsTest, ProcessFileOperationsAndDestinations) {
  OpenHandle h({Entry(u"a.txt", 3, Bytes("abc"))});
  auto header = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(h.handle, header.get()), 0);
  std::u16string folder = U16(TempFolder() / "dest_");
  std::u16string name = u"a.txt";
  ASSERT_EQ(ProcessFileW(h.handle, PK_EXTRACT, folder.data(), name.data()), 0);
  EXPECT_EQ(ReadAll(TempFolder() / "dest_a.txt"), (ByteBuffer{'a', 'b', 'c'}));

  std::u16string full = U16(TempFolder() / "op5.txt");
  ASSERT_EQ(ProcessFileW(h.handle, 5, nullptr, full.data()), 0);
  EXPECT_EQ(ReadAll(TempFolder() / "op5.txt").size(), 3u);
  // The same entry again: the cursor does not move.
  ASSERT_EQ(ProcessFileW(h.handle, PK_EXTRACT, nullptr, full.data()), 0);
  EXPECT_EQ(ReadAll(TempFolder() / "op5.txt").size(), 3u);

  std::string ansi = (TempFolder() / "ansi.txt").string();
  ASSERT_EQ(ProcessFile(h.handle, PK_EXTRACT, nullptr, ansi.data()), 0);
  EXPECT_TRUE(std::filesystem::exists(ansi));

  std::u16string missing = U16(TempFolder() / "no-such-folder" / "a.txt");
  EXPECT_EQ(ProcessFileW(h.handle, PK_EXTRACT, nullptr, missing.data()), E_ECREATE);
  std::u16string full_device = u"/dev/full";
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(ProcessFileW(h.handle, PK_EXTRACT, nullptr, full_device.data()), E_EWRITE);
  }
}

TEST(ExportsTest, FailingProducerIsBadDataAndCreatesNothing) {
  OpenHandle h({Entry(u"bad", 1, [](ByteBuffer&) { return false; }), Entry(u"good", 1, Bytes("g"))});
  auto header = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(h.handle, header.get()), 0);
  std::u16string dest = U16(TempFolder() / "bad.bin");
  EXPECT_EQ(ProcessFileW(h.handle, PK_TEST, nullptr, dest.data()), E_BAD_DATA);
  EXPECT_EQ(ProcessFileW(h.handle, PK_EXTRACT, nullptr, dest.data()), E_BAD_DATA);
  EXPECT_FALSE(std::filesystem::exists(TempFolder() / "bad.bin"));
  // The handle stays usable.
  ASSERT_EQ(ReadHeaderExW(h.handle, header.get()), 0);
  EXPECT_EQ(ProcessFileW(h.handle, PK_TEST, nullptr, nullptr), 0);
}

TEST(ExportsTest, ProcessFileBeforeAnyHeaderCallActsOnTheFirstEntry) {
  OpenHandle h({Entry(u"first", 5, Bytes("first"))});
  std::u16string dest = U16(TempFolder() / "first.bin");
  EXPECT_EQ(ProcessFileW(h.handle, PK_EXTRACT, nullptr, dest.data()), 0);
  EXPECT_EQ(ReadAll(TempFolder() / "first.bin").size(), 5u);
  OpenHandle empty({});
  EXPECT_EQ(ProcessFileW(empty.handle, PK_TEST, nullptr, nullptr), E_BAD_DATA);
}

TEST(ExportsTest, ExtractedFilesGetTheArchiveTime) {
  auto path = WriteTemp("timed.dcm", SmallFile());
  struct utimbuf when {};
  struct tm local {};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 14;
  local.tm_hour = 10;
  local.tm_min = 30;
  local.tm_sec = 20;
  local.tm_isdst = -1;
  when.actime = when.modtime = mktime(&local);
  ASSERT_EQ(utime(path.c_str(), &when), 0);
  int result = -1;
  ArchiveHandle* handle = OpenArchiveCore(U16(path), result);
  ASSERT_NE(handle, nullptr);
  handle->currentIndex = handle->entries.size();  // after the entries the file itself lists
  handle->entries.push_back(Entry(u"empty", 0, Bytes("")));
  std::u16string dest = U16(TempFolder() / "empty.bin");
  EXPECT_EQ(ProcessFileW(handle, PK_EXTRACT, nullptr, dest.data()), 0);
  struct stat st {};
  ASSERT_EQ(stat((TempFolder() / "empty.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtime, when.modtime);
  CloseArchive(handle);
}

// Double Commander shows the Unix seconds of the header: the extracted file gets that very time,
// on an odd second and before 1980 too, where the DOS form would round or could not hold it.
TEST(ExportsTest, ExtractedFilesGetTheTimeThePanelShowsToTheSecond) {
  const time_t cases[] = {100000000 /* 1973 */, 1623666621 /* 2021, an odd second */, 2000000001 /* 2033 */};
  for (const time_t time : cases) {
    SCOPED_TRACE(time);
    auto path = WriteTemp("timed_exactly.dcm", SmallFile());
    struct utimbuf when {};
    when.actime = when.modtime = time;
    ASSERT_EQ(utime(path.c_str(), &when), 0);
    int result = -1;
    ArchiveHandle* handle = OpenArchiveCore(U16(path), result);
    ASSERT_NE(handle, nullptr);
    handle->entries.push_back(Entry(u"x", 1, Bytes("x")));
    handle->nextIndex = handle->entries.size() - 1;
    tHeaderData header{};
    ASSERT_EQ(ReadHeader(handle, &header), 0);
    EXPECT_EQ(header.FileTime, int(time));
    std::u16string dest = U16(TempFolder() / "timed_exactly.bin");
    EXPECT_EQ(ProcessFileW(handle, PK_EXTRACT, nullptr, dest.data()), 0);
    struct stat st {};
    ASSERT_EQ(stat((TempFolder() / "timed_exactly.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, time);
    CloseArchive(handle);
  }
}

TEST(ExportsTest, OpenFailuresAndTrivialExports) {
  tOpenArchiveData open{};
  EXPECT_EQ(OpenArchive(&open), nullptr);
  EXPECT_EQ(open.OpenResult, E_UNKNOWN_FORMAT);
  tOpenArchiveDataW openW{};
  std::u16string text = U16(WriteTemp("plain.txt", ByteBuffer{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  openW.ArcName = text.data();
  EXPECT_EQ(OpenArchiveW(&openW), nullptr);
  EXPECT_EQ(openW.OpenResult, E_UNKNOWN_FORMAT);
  std::u16string good = U16(WriteTemp("good.dcm", SmallFile()));
  openW.ArcName = good.data();
  WcxHandle handle = OpenArchiveW(&openW);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(openW.OpenResult, 0);
  EXPECT_EQ(CloseArchive(handle), 0);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(GetPackerCaps(), 192);
  SetChangeVolProc(nullptr, nullptr);
  SetProcessDataProcW(nullptr, nullptr);
}

TEST(ContentDetectionTest, FirstBytesDecide) {
  struct Case {
    const char* name;
    ByteBuffer bytes;
    int expected;
  };
  ByteBuffer preamble(132, 0);
  std::memcpy(preamble.data() + 128, "DICM", 4);
  ByteBuffer explicitCs{0x08, 0x00, 0x05, 0x00, 'C', 'S', 0x0A, 0x00};
  ByteBuffer implicit10{0x08, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x00, 0x00};
  ByteBuffer implicitBig{0x08, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00};
  ByteBuffer group10{0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x04, 0x00};
  ByteBuffer meta{0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
  ByteBuffer bigEndian{0x00, 0x08, 0x00, 0x05, 'C', 'S', 0x00, 0x0A};
  ByteBuffer short131(131, 0);
  short131[0] = 0x08;
  short131[4] = 'C';
  short131[5] = 'S';
  Case cases[] = {
      {"PS3.10 marker", preamble, 1},
      {"explicit (0008,0005)", explicitCs, 1},
      {"implicit length 10", implicit10, 1},
      {"implicit length 65536", implicitBig, 0},
      {"group 0010 first", group10, 0},
      {"meta group first", meta, 1},
      {"big endian", bigEndian, 0},
      {"131 bytes judged by the first element", short131, 1},
      {"empty", ByteBuffer{}, 0},
      {"seven bytes", ByteBuffer{0x08, 0, 5, 0, 'C', 'S', 0}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto path = WriteTemp("detect" + std::to_string(n++) + ".bin", c.bytes);
    std::u16string wide = U16(path);
    std::string ansi = path.string();
    EXPECT_EQ(CanYouHandleThisFileW(wide.data()), c.expected) << c.name;
    EXPECT_EQ(CanYouHandleThisFile(ansi.data()), c.expected) << c.name;
  }
  EXPECT_EQ(CanYouHandleThisFileW(nullptr), 0);
  EXPECT_EQ(CanYouHandleThisFile(nullptr), 0);
}

}  // namespace
