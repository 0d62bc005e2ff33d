// A patient CD's DICOMDIR through the exports, as the file manager walks it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugin/exports.h"
#include "support/temp_files.h"

namespace {

using testing_files::ReadAll;
using testing_files::TempFolder;
using testing_files::U16;

// The header of a referenced file carries that file's time, its extraction that file's bytes and
// time; once the file changes under the open handle, the same entry is a read error and nothing
// is written.
TEST(Dicomdir, ReferencedFileKeepsItsOwnTimeAndAChangeIsAReadError) {
  const auto media = std::filesystem::path(QUORLITH_TEST_DATA) / "dicomdir" / "media";
  const auto folder = TempFolder() / "cd";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::copy(media / "DATA", folder / "DATA", std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(media / "DICOMDIR", folder / "DICOMDIR");
  const auto image = folder / "DATA/P1/S1/CT/IM000002";
  std::filesystem::last_write_time(image, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  struct stat imageStat {};
  struct stat dicomdirStat {};
  ASSERT_EQ(stat(image.c_str(), &imageStat), 0);
  ASSERT_EQ(stat((folder / "DICOMDIR").c_str(), &dicomdirStat), 0);

  std::u16string path = U16(folder / "DICOMDIR");
  tOpenArchiveDataW open{};
  open.ArcName = path.data();
  WcxHandle handle = OpenArchiveW(&open);
  ASSERT_NE(handle, nullptr);
  static tHeaderDataExW header;
  bool found = false;
  while (!found && ReadHeaderExW(handle, &header) == 0) {
    const std::u16string name(header.FileName);
    const std::u16string_view tail = u"/1 CT/IM000002.dcm";
    found = name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    if (name == u"Tags.txt") {
      EXPECT_EQ(header.FileTime, int(dicomdirStat.st_mtime));
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(header.FileTime, int(imageStat.st_mtime));
  EXPECT_EQ(uint64_t(header.UnpSize), uint64_t(imageStat.st_size));

  const auto out = TempFolder() / "cd.out";
  std::filesystem::remove(out);
  std::u16string destination = U16(out);
  ASSERT_EQ(ProcessFileW(handle, PK_EXTRACT, nullptr, destination.data()), 0);
  EXPECT_EQ(ReadAll(out), ReadAll(image));
  struct stat outStat {};
  ASSERT_EQ(stat(out.c_str(), &outStat), 0);
  EXPECT_EQ(outStat.st_mtime, imageStat.st_mtime);  // to the second, as the panel shows it

  std::filesystem::remove(out);
  std::ofstream(image, std::ios::app | std::ios::binary) << "x";
  EXPECT_EQ(ProcessFileW(handle, PK_EXTRACT, nullptr, destination.data()), E_EREAD);
  EXPECT_FALSE(std::filesystem::exists(out));
  CloseArchive(handle);
}

}  // namespace
