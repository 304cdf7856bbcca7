// Directory searches, directories, the current directory and free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files.h"
#include "support/paths.h"

namespace xbr::platform {
namespace {

// Runs directory searches, the making and removing of directories, the current directory and the
// free-space calls against a temporary directory with known entries. Setup writes five files of
// known size and one subdirectory afresh for each test, so a test may change modes or add entries
// without disturbing the next. A helper turns a whole search into a set of names or an error text,
// which lets one table check matches and failures alike.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = xbr::test::make_temp_dir("find");
    xbr::test::write_file(dir + "/customer.dbf", "12345");
    xbr::test::write_file(dir + "/orders.dbf", "");
    xbr::test::write_file(dir + "/orders.ntx", "1");
    xbr::test::write_file(dir + "/readme", "");
    xbr::test::write_file(dir + "/.hidden", "");
    std::filesystem::create_directory(dir + "/data.old");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The names a pattern finds, or "error N" when FindFirstFileA fails.
  std::set<std::string> found(const std::string& pattern) {
    std::set<std::string> names;
    FindData data;
    Handle h = FindFirstFileA((dir + "/" + pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
    // FindFirstFileA has already delivered the first match, so it is stored before the next one is
    // asked for. The set makes the order of the directory entries irrelevant.
    do names.insert(data.name);
    while (FindNextFileA(h, &data));
    // The loop also ends on a real failure, so the reason is checked, and before FindClose can
    // change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }
  std::string dir;
};

TEST_F(Search, WildcardsInTheLastComponent) {
  using Names = std::set<std::string>;
  struct Case {
    const char* pattern;
    Names names;
  };
  const Case cases[] = {
      {"*.dbf", {"customer.dbf", "orders.dbf"}},
      {"orders.*", {"orders.dbf", "orders.ntx"}},
      {"*.*", {"customer.dbf", "orders.dbf", "orders.ntx", "readme", ".hidden", "data.old"}},
      {"*", {"customer.dbf", "orders.dbf", "orders.ntx", "readme", ".hidden", "data.old"}},
      {"?????s.dbf", {"orders.dbf"}},
      {"*r*.?t?", {"orders.ntx"}},
      {"c*r.dbf", {"customer.dbf"}},
      {"orders.dbf", {"orders.dbf"}},  // no wildcard: the name itself
      {"*.DBF", {"error 2"}},           // names compare as the host's do
      {"*.cdx", {"error 2"}},
      {"missing", {"error 2"}},
      {"nodir/*.dbf", {"error 3"}},
      {"nodir/x.dbf", {"error 3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.pattern), c.names) << c.pattern;
}

TEST_F(Search, AttributesAndSizes) {
  // The read-only attribute comes from the mode: with 0444 nobody has a write bit.
  chmod((dir + "/orders.ntx").c_str(), 0444);
  struct Case {
    const char* name;
    u32 attributes;
    u64 size;
  };
  // FILE_ATTRIBUTE_NORMAL stands alone, for a file with no other attribute. A leading dot means
  // hidden, and a directory has size 0 whatever the host records for it.
  const Case cases[] = {
      {"customer.dbf", FILE_ATTRIBUTE_NORMAL, 5},
      {"orders.ntx", FILE_ATTRIBUTE_READONLY, 1},
      {".hidden", FILE_ATTRIBUTE_HIDDEN, 0},
      {"data.old", FILE_ATTRIBUTE_DIRECTORY, 0},
  };
  for (const Case& c : cases) {
    FindData data;
    Handle h = FindFirstFileA((dir + "/" + c.name).c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_STREQ(data.name, c.name);
    EXPECT_EQ(data.attributes, c.attributes) << c.name;
    EXPECT_EQ(data.size, c.size) << c.name;
    // A name without wildcards can match once, so the second step ends the search.
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
  }
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Search, DirectoriesAreMadeAndRemoved) {
  const std::string sub = dir + "/sub";
  EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last component is made; the missing parent "no" is an error.
  EXPECT_FALSE(CreateDirectoryA((dir + "/no/sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  xbr::test::write_file(sub + "/f", "");
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  std::filesystem::remove(sub + "/f");
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  // The parent exists and only the last component is gone, hence the file error and not the path
  // error.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Search, CurrentDirectory) {
  char saved[PATH_MAX];
  // The current directory belongs to the whole process. It is put back at the end, before TearDown
  // removes the directory the process would be standing in.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  std::string name = "C:" + dir + "\\data.old";
  ASSERT_TRUE(SetCurrentDirectoryA(name.c_str()));
  // The host reports the current directory with symbolic links resolved, so the expected name is
  // resolved too.
  const std::string want = std::filesystem::canonical(dir + "/data.old").string();
  char buf[PATH_MAX];
  u32 n = GetCurrentDirectoryA(sizeof buf, buf);
  EXPECT_EQ(n, want.size());
  EXPECT_EQ(buf, want);
  // Too small a buffer: the size needed, the zero included, and nothing written.
  char small[4] = "xyz";
  EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), want.size() + 1);
  EXPECT_STREQ(small, "xyz");
  // A buffer of exactly the name's length lacks room for the zero. A result below the buffer size
  // therefore means success, a larger one the size to provide.
  EXPECT_EQ(GetCurrentDirectoryA(static_cast<u32>(want.size()), buf), want.size() + 1);
  EXPECT_FALSE(SetCurrentDirectoryA((dir + "/missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Search, FreeSpaceOfTheDisk) {
  u64 caller = 0, total = 0, total_free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExA((dir + "/").c_str(), &caller, &total, &total_free));
  EXPECT_GT(total, 0u);
  // The host may keep some blocks back from ordinary users, so the caller's share can be below the
  // total free.
  EXPECT_LE(caller, total_free);
  EXPECT_LE(total_free, total);
  EXPECT_TRUE(GetDiskFreeSpaceExA(nullptr, &caller, nullptr, nullptr));  // outputs may be null
  u32 per_cluster = 0, per_sector = 0, free_clusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &per_cluster, &per_sector, &free_clusters, &clusters));
  EXPECT_EQ(per_sector, 512u);
  EXPECT_GE(per_cluster, 1u);
  EXPECT_LE(free_clusters, clusters);
  EXPECT_FALSE(GetDiskFreeSpaceExA((dir + "/missing/").c_str(), &caller, &total, &total_free));
}

}  // namespace
}  // namespace xbr::platform
