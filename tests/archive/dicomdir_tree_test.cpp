#include "archive/dicomdir_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "dicom/values.h"
#include "listing/listing.h"
#include "support/temp_files.h"

namespace {

using testing_files::ReadAll;
using testing_files::TempFolder;
using testing_files::U16;

const std::filesystem::path kMedia = std::filesystem::path(QUORLITH_TEST_DATA) / "dicomdir" / "media";

std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

std::unique_ptr<ArchiveHandle> Open(const std::filesystem::path& path) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = U16(path);
  if (!LoadDicomFile(handle->archivePath, handle->file)) return nullptr;
  BuildEntryList(*handle);
  return handle;
}

// The entries under Patients\, in listing order, with their sizes.
std::vector<std::string> TreeNames(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (size_t i = 0; i < handle.entries.size(); ++i) {
    const std::string name = Utf8(handle.entries.Name(i));
    if (name.rfind("Patients\\", 0) == 0) names.push_back(name);
  }
  return names;
}

size_t EntryIndex(const ArchiveHandle& handle, const std::string& name) {
  for (size_t i = 0; i < handle.entries.size(); ++i)
    if (Utf8(handle.entries.Name(i)) == name) return i;
  ADD_FAILURE() << name;
  return 0;
}

std::string TagsHeader(const ArchiveHandle& handle) {
  ByteBuffer tags;
  EXPECT_TRUE(handle.entries.Produce(0, tags));
  const std::string text(tags.begin(), tags.end());
  return text.substr(0, text.find("\r\n\r\n==="));
}

// dcmmkdir's tree as the listing shows it: the order of its record chains, names from the keys.
const std::vector<std::string> kDcmtkTree = {
    "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-02-01 S2\\3 MR\\I0000001.dcm",
    "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-01-31 CT Thorax\\1 CT\\IM000001.dcm",
    "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-01-31 CT Thorax\\1 CT\\IM000002.dcm",
    "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-01-31 CT Thorax\\1 CT\\IM000003.dcm",
    "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-01-31 CT Thorax\\2 CT\\IM000001.dcm",
    "Patients\\\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E (P004)\\2024-03-01 Follow-up\\1 CT\\IM000001.dcm",
    "Patients\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1 "
    "(P002)\\2023-12-24 RT Plan Review\\10 RTDOSE\\RTDOSE.dcm",
    "Patients\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1 "
    "(P002)\\2023-12-24 RT Plan Review\\11 RTSTRUCT\\RTSTRUCT.dcm",
    "Patients\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1 "
    "(P002)\\2023-12-24 RT Plan Review\\11 RTSTRUCT\\PSTATE.dcm",
    "Patients\\P003\\2024-01-31 DCMTKSTUDY000001\\90 SR\\SR000001.dcm",
    "Patients\\P003\\2024-01-31 DCMTKSTUDY000001\\90 SR\\KO000001.dcm",
    "Patients\\P003\\2024-01-31 DCMTKSTUDY000001\\91 OT\\PDF00001.dcm",
    "Patients\\P003\\2024-01-31 DCMTKSTUDY000001\\91 OT\\ECG00001.dcm",
};

// The file each of kDcmtkTree's entries is, below media/.
const std::vector<std::string> kDcmtkFiles = {
    "DATA/P1/S2/MR/I0000001",  "DATA/P1/S1/CT/IM000001", "DATA/P1/S1/CT/IM000002", "DATA/P1/S1/CT/IM000003",
    "DATA/P1/S1/CT2/IM000001", "DATA/P4/S5/IM000001",    "DATA/P2/S3/RTDOSE",      "DATA/P2/S3/RTSTRUCT",
    "DATA/P2/S3/PSTATE",       "DATA/P3/S4/SR000001",    "DATA/P3/S4/KO000001",    "DATA/P3/S4/PDF00001",
    "DATA/P3/S4/ECG00001",
};

// Whatever the offsets of dcmmkdir's directory became, the same tree comes out: followed where
// they hold, by sequence order and record types where they do not (with a word in the header).
TEST(DicomdirTree, PeerDirectoriesAndTheirDamagedOffsetsGiveTheSameTree) {
  struct Case {
    const char* file;
    const char* headerHas;  // a header line the directory must show, or null for no Directory line
  };
  const Case cases[] = {
      {"DICOMDIR", nullptr},
      {"REORDER", nullptr},  // records in reverse order, offsets following them
      {"ZEROOFFS", "Directory  : the offset of the first directory record is absent or names no record"},
      {"LOOPS", "records placed by their order"},
      // Rewritten by dcmconv, whose offsets stay those of the explicit little-endian original.
      {"IMPLICIT", "records placed by their order"},
      {"BIGEND", "records placed by their order"},
      {"NOWHERE", "22 directory records are not reached by their offsets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto handle = Open(kMedia / c.file);
    ASSERT_TRUE(handle);
    EXPECT_EQ(TreeNames(*handle), kDcmtkTree);
    const std::string header = TagsHeader(*handle);
    EXPECT_NE(header.find("DICOMDIR   : 4 patients, 5 studies, 8 series; 13 referenced files under Patients\\"),
              std::string::npos)
        << header;
    if (c.headerHas)
      EXPECT_NE(header.find(c.headerHas), std::string::npos) << header;
    else
      EXPECT_EQ(header.find("Directory  :"), std::string::npos) << header;
  }
}

// Entries are the referenced files: their sizes, and their bytes on extraction.
TEST(DicomdirTree, EntriesAreTheReferencedFilesByteForByte) {
  auto handle = Open(kMedia / "DICOMDIR");
  ASSERT_TRUE(handle);
  size_t k = 0;
  for (size_t i = 0; i < handle->entries.size(); ++i) {
    if (Utf8(handle->entries.Name(i)).rfind("Patients\\", 0) != 0) continue;
    ASSERT_LT(k, kDcmtkFiles.size());
    const ByteBuffer expected = ReadAll(kMedia / kDcmtkFiles[k++]);
    ByteBuffer content;
    ASSERT_TRUE(handle->entries.Produce(i, content));
    EXPECT_EQ(content, expected) << kDcmtkFiles[k - 1];
    EXPECT_EQ(handle->entries.Size(i), expected.size());
  }
  EXPECT_EQ(k, kDcmtkFiles.size());
}

// GDCM writes no Specific Character Set and paths relative to DATA/; its study without date,
// description or ID is named by the last part of its Study Instance UID.
TEST(DicomdirTree, GdcmDirectoryNamesAStudyWithoutKeysByItsUid) {
  auto handle = Open(kMedia / "DATA" / "GDCMDIR");
  ASSERT_TRUE(handle);
  const std::vector<std::string> names = TreeNames(*handle);
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names[0], "Patients\\M\xC3\xBCller J\xC3\xBCrgen (P001)\\2024-01-31 CT Thorax\\1 CT\\IM000001.dcm");
  EXPECT_EQ(names[8], "Patients\\P003\\12345\\91 OT\\PDF00001.dcm");
}

// A CD mounted with lower-case names, one with its ISO 9660 version: found all the same.
TEST(DicomdirTree, NamesDifferingInCaseOrVersionAreFoundOnLinux) {
  auto handle = Open(kMedia / "lower" / "DICOMDIR");
  ASSERT_TRUE(handle);
  EXPECT_EQ(TreeNames(*handle), kDcmtkTree);
  ByteBuffer content;
  ASSERT_TRUE(handle->entries.Produce(EntryIndex(*handle, kDcmtkTree[2]), content));
  EXPECT_EQ(content, ReadAll(kMedia / "lower" / "data/p1/s1/ct/im000002;1"));
}

TEST(DicomdirTree, MissingFilesAreNotListedAndTheHeaderNamesTheFirst) {
  auto handle = Open(kMedia / "MISSING");
  ASSERT_TRUE(handle);
  EXPECT_EQ(TreeNames(*handle).size(), 11u);
  EXPECT_NE(TagsHeader(*handle).find("Missing    : 2 referenced files not found, the first DATA\\P1\\S2\\MR\\X0000001"),
            std::string::npos);
}

// Unsafe Referenced File IDs are refused before anything is looked at; what is left keeps its
// place, a keyless record is named after its type and position, an image outside any patient
// goes to Other, and equal names in one series are told apart.
TEST(DicomdirTree, HostileReferencesAreRefusedAndTheRestListed) {
  auto handle = Open(kMedia / "HOSTILE");
  ASSERT_TRUE(handle);
  const std::vector<std::string> expected = {
      "Patients\\Hostile Test (H1)\\6789\\7 CT\\IM000001.dcm",
      "Patients\\Hostile Test (H1)\\6789\\7 CT\\IM000001 (2).dcm",
      "Patients\\PATIENT 13\\STUDY 14\\SERIES 15\\I0000001.dcm",
      "Patients\\Other\\RTDOSE.dcm",
  };
  EXPECT_EQ(TreeNames(*handle), expected);
  const std::string header = TagsHeader(*handle);
  EXPECT_NE(header.find("Directory  : Referenced File ID \"..\\..\\etc\\passwd\" of record 4 refused: not a path "
                        "below the DICOMDIR's folder (and 6 more)"),
            std::string::npos)
      << header;
}

TEST(DicomdirTree, FileIdComponentsMustBePlainNames) {
  struct Case {
    std::string component;
    bool safe;
  };
  const Case cases[] = {
      {"IM000001", true}, {"im000001", true},   {"A_LONGER_NAME.DCM", true},
      {"IM0001;1", true}, {"", false},          {".", false},
      {"..", false},      {"...", false},       {"A/B", false},
      {"C:", false},      {"C:WINDOWS", false}, {std::string("A\0B", 3), false},
      {"A\tB", false},    {"NUL", false},       {"com1", false},
      {"Con.txt", false}, {"LPT9.DCM", false},  {"CONSOLE", true},
      {"A*", false},      {"A?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeFileIdComponent(c.component), c.safe) << c.component;
}

TEST(DicomdirTree, NamesAreMadeFitForWindowsFolders) {
  struct Case {
    std::u16string text;
    std::u16string name;
  };
  std::u16string longText(70, u'x');
  std::u16string surrogateAtCut(63, u'x');
  surrogateAtCut += u"\U0001F600";
  const Case cases[] = {
      {u"T1/T2 <fast>", u"T1_T2 _fast_"},
      {u"a:b\"c|d?e*f\\g", u"a_b_c_d_e_f_g"},
      {u"  padded  ", u"padded"},
      {u"ends in dots...", u"ends in dots"},
      {u"tab\there", u"tab_here"},
      {u"...", u""},
      {u"", u""},
      {u"CON", u"_CON"},
      {u"aux.txt", u"_aux.txt"},
      {longText, std::u16string(64, u'x')},
      {surrogateAtCut, std::u16string(63, u'x')},
      {u"M\u00fcller J\u00fcrgen (P001)", u"M\u00fcller J\u00fcrgen (P001)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameComponent(c.text), c.name) << Utf8(c.text);
}

// A copy of the media in a folder of the test's own, to change files under an open handle.
std::filesystem::path CopyOfMedia(const std::string& name) {
  const auto folder = TempFolder() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::copy(kMedia / "DATA", folder / "DATA", std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(kMedia / "DICOMDIR", folder / "DICOMDIR");
  return folder;
}

// The open only looks at the files: none is held open, each shows its own time, and one that
// changed or went since is a read error, never other bytes.
TEST(DicomdirTree, ReferencedFilesAreLookedAtNotHeldAndChangesAreReadErrors) {
  const auto folder = CopyOfMedia("changing");
  const auto ct1 = folder / "DATA/P1/S1/CT/IM000001";
  const auto ct2 = folder / "DATA/P1/S1/CT/IM000002";
  const auto ct3 = folder / "DATA/P1/S1/CT/IM000003";
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
  std::filesystem::last_write_time(ct1, past);
  auto handle = Open(folder / "DICOMDIR");
  ASSERT_TRUE(handle);

  size_t open = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && target.string().rfind(folder.string(), 0) == 0) ++open;
  }
  EXPECT_EQ(open, 0u);

  const std::string series = kDcmtkTree[1].substr(0, kDcmtkTree[1].rfind('\\') + 1);
  const size_t first = EntryIndex(*handle, series + "IM000001.dcm");
  struct stat st {};
  ASSERT_EQ(stat(ct1.c_str(), &st), 0);
  EXPECT_EQ(handle->entries.HeaderTime(first, 12345), uint32_t(int32_t(st.st_mtime)));
  EXPECT_EQ(handle->entries.HeaderTime(0, 12345), 12345u);  // Tags.txt: the archive's time

  std::ofstream(ct1, std::ios::app | std::ios::binary) << "x";
  std::filesystem::remove(ct2);
  std::filesystem::last_write_time(ct3, past);
  for (const std::string name : {"IM000001.dcm", "IM000002.dcm", "IM000003.dcm"}) {
    SCOPED_TRACE(name);
    handle->file.dataReadFailed = false;
    ByteBuffer content;
    EXPECT_FALSE(handle->entries.Produce(EntryIndex(*handle, series + name), content));
    EXPECT_TRUE(handle->file.dataReadFailed);
  }
}

// A named pipe or a folder where a file should be is refused at the open, without blocking.
TEST(DicomdirTree, ReferencesToPipesAndFoldersAreNotListed) {
  const auto folder = CopyOfMedia("pipes");
  std::filesystem::remove(folder / "DATA/P2/S3/RTDOSE");
  ASSERT_EQ(mkfifo((folder / "DATA/P2/S3/RTDOSE").c_str(), 0600), 0);
  std::filesystem::remove(folder / "DATA/P2/S3/PSTATE");
  std::filesystem::create_directory(folder / "DATA/P2/S3/PSTATE");
  auto handle = Open(folder / "DICOMDIR");
  ASSERT_TRUE(handle);
  EXPECT_EQ(TreeNames(*handle).size(), 11u);
  const std::string header = TagsHeader(*handle);
  EXPECT_NE(header.find("Directory  : Referenced File ID \"DATA\\P2\\S3\\RTDOSE\" of record"), std::string::npos)
      << header;
  EXPECT_NE(header.find("refused: not a regular file (and 1 more)"), std::string::npos) << header;
}

// Symbolic links are followed only while they stay below the DICOMDIR's folder: a linked folder
// or file elsewhere is refused as an unsafe path would be.
TEST(DicomdirTree, LinksThatLeaveTheFolderAreRefused) {
  const auto folder = CopyOfMedia("links");
  const auto outside = TempFolder() / "links-outside";
  std::filesystem::remove_all(outside);
  std::filesystem::create_directories(outside);
  std::filesystem::rename(folder / "DATA/P3", outside / "P3");
  std::filesystem::create_directory_symlink(outside / "P3", folder / "DATA/P3");
  std::filesystem::rename(folder / "DATA/P2/S3/RTSTRUCT", outside / "RTSTRUCT");
  std::filesystem::create_symlink(outside / "RTSTRUCT", folder / "DATA/P2/S3/RTSTRUCT");
  std::filesystem::remove(folder / "DATA/P1/S1/CT/IM000003");
  std::filesystem::create_symlink("../CT2/IM000001", folder / "DATA/P1/S1/CT/IM000003");
  auto handle = Open(folder / "DICOMDIR");
  ASSERT_TRUE(handle);
  const std::vector<std::string> names = TreeNames(*handle);
  EXPECT_EQ(names.size(), 8u);
  for (const std::string& name : names) EXPECT_EQ(name.find("RTSTRUCT.dcm"), std::string::npos) << name;
  ByteBuffer content;
  ASSERT_TRUE(handle->entries.Produce(EntryIndex(*handle, kDcmtkTree[3]), content));
  EXPECT_EQ(content, ReadAll(folder / "DATA/P1/S1/CT2/IM000001"));
  const std::string header = TagsHeader(*handle);
  EXPECT_NE(header.find("refused: a link that leaves the DICOMDIR's folder (and 4 more)"), std::string::npos) << header;
}

// A directory cut anywhere lists the records it could read, each at most once, under names of
// the full tree, and never reaches past its bytes (the fuzz target takes it further).
TEST(DicomdirTree, TruncatedDirectoryListsWhatItCouldRead) {
  const ByteBuffer whole = ReadAll(kMedia / "DICOMDIR");
  const auto folder = CopyOfMedia("truncated");
  for (size_t cut = 400; cut < whole.size(); cut += 97) {
    SCOPED_TRACE(cut);
    testing_files::WriteTemp("truncated/DICOMDIR", ByteBuffer(whole.begin(), whole.begin() + ptrdiff_t(cut)));
    auto handle = Open(folder / "DICOMDIR");
    ASSERT_TRUE(handle);
    const std::vector<std::string> names = TreeNames(*handle);
    EXPECT_LE(names.size(), kDcmtkTree.size());
    for (const std::string& name : names) {
      const std::string file = name.substr(name.rfind('\\') + 1);
      EXPECT_NE(file.find(".dcm"), std::string::npos);
    }
  }
}

TEST(DicomdirTree, OnlyMediaStorageDirectoriesGetTheTree) {
  auto handle = Open(kMedia / "DATA/P1/S1/CT/IM000001");
  ASSERT_TRUE(handle);
  EXPECT_FALSE(IsMediaStorageDirectory(handle->file));
  EXPECT_TRUE(TreeNames(*handle).empty());
  EXPECT_EQ(TagsHeader(*handle).find("DICOMDIR"), std::string::npos);
}

}  // namespace
