// A folder's names looked at through the folder, opened once, give what the whole path gives: the
// kind, size and times of each, links seen through while they are marked as links, nothing for a
// name or folder that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/temp_files.h"

namespace {

using testing_files::TempFolder;
using testing_files::U16;

void ExpectSameFacts(const platform::PathFacts& got, const platform::PathFacts& expected) {
  EXPECT_EQ(int(got.kind), int(expected.kind));
  EXPECT_EQ(got.size, expected.size);
  EXPECT_EQ(got.lastWriteStamp, expected.lastWriteStamp);
  EXPECT_EQ(got.headerTime, expected.headerTime);
  EXPECT_EQ(got.symbolicLink, expected.symbolicLink);
}

TEST(FolderLook, EachNameGivesTheFactsOfItsWholePath) {
  const auto folder = TempFolder() / "folder-look";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "IM000001", std::ios::binary) << std::string(321, 'x');
  std::ofstream(folder / "empty", std::ios::binary);
  std::filesystem::create_symlink("IM000001", folder / "link");
  std::filesystem::create_symlink("nowhere", folder / "dangling");
  std::filesystem::create_directory_symlink("sub", folder / "linked-folder");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    platform::PathKind kind;
    bool link;
  };
  const Case cases[] = {
      {"IM000001", platform::PathKind::regularFile, false},
      {"empty", platform::PathKind::regularFile, false},
      {"sub", platform::PathKind::folder, false},
      {"link", platform::PathKind::regularFile, true},
      {"dangling", platform::PathKind::missing, true},
      {"linked-folder", platform::PathKind::folder, true},
      {"pipe", platform::PathKind::other, false},
      {"absent", platform::PathKind::missing, false},
      {"sub/../IM000001", platform::PathKind::regularFile, false},
  };
  // The folder as the tree names it (FolderOfPath keeps the separator) and without the separator.
  for (const std::u16string& base : {U16(folder.string() + "/"), U16(folder.string())}) {
    const platform::FolderLook look(base);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const platform::PathFacts facts = look.LookAt(U16(c.name));
      EXPECT_EQ(int(facts.kind), int(c.kind));
      EXPECT_EQ(facts.symbolicLink, c.link);
      ExpectSameFacts(facts, platform::LookAtPath(platform::ChildPath(base, U16(c.name))));
    }
  }
  EXPECT_EQ(platform::FolderLook(U16(folder.string())).LookAt(u"IM000001").size, 321u);

  // A folder that is not there, or is a file, has no names; the current folder is the empty one.
  for (const std::string& missing : {folder.string() + "/absent", folder.string() + "/IM000001"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(int(platform::FolderLook(U16(missing)).LookAt(u"IM000001").kind), int(platform::PathKind::missing));
  }
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const platform::PathFacts relative = platform::FolderLook(u"").LookAt(u"IM000001");
  std::filesystem::current_path(here);
  EXPECT_EQ(int(relative.kind), int(platform::PathKind::regularFile));
  EXPECT_EQ(relative.size, 321u);
}

}  // namespace
