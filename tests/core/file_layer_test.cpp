// Tests of the file layer: splitting names, the open_search search order and
// its failure report, the write/lock/sharing behaviour the drivers rely on,
// and the rules of the remembered error code.  Everything runs in scratch
// directories; the settings are plain globals set for each test.
#include "os/file_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/process.h"
#include "support/paths.h"

namespace xbr {
namespace {

using platform::INVALID_HANDLE_VALUE;

// ---------------------------------------------------------------- split_path

struct SplitCase {
  // Taken as written, blanks included; the cases show blanks at either end being dropped before
  // the text is split.
  const char* path;
  // One letter and its colon. Two letters before a colon are no drive, so ab:c.txt keeps ab:c as
  // its name.
  const char* drive;
  // Keeps its closing separator, slash or backslash. A last component that is just . or .. belongs
  // here whole, with name and extension left empty.
  const char* dir;
  const char* name;
  // Begins at the last dot and includes it: archive.tar.gz gives .gz, a closing dot gives a lone
  // dot, and no dot gives an empty text.
  const char* ext;
};

// Drive, directory, name and extension put back together give the input without its outer blanks,
// so no separator or dot is lost. The dot in dir.x\file lies before the last separator and
// therefore starts no extension.
TEST(SplitPath, TakesNamesApart) {
  const SplitCase cases[] = {
      {"C:\\apps\\data\\file.dbf", "C:", "\\apps\\data\\", "file", ".dbf"},
      {"..", "", "..", "", ""},
      {".", "", ".", "", ""},
      {"C:..", "C:", "..", "", ""},
      {"data\\..", "", "data\\..", "", ""},
      {"/home/ana/.", "", "/home/ana/.", "", ""},
      {"..\\file", "", "..\\", "file", ""},
      {"file.dbf", "", "", "file", ".dbf"},
      {"C:file.dbf", "C:", "", "file", ".dbf"},
      {"customer", "", "", "customer", ""},
      {"archive.tar.gz", "", "", "archive.tar", ".gz"},
      {"name.", "", "", "name", "."},
      {"...", "", "", "..", "."},
      {"dir.x\\file", "", "dir.x\\", "file", ""},
      {"file.dbf   ", "", "", "file", ".dbf"},
      {"   C:\\a\\file.ntx", "C:", "\\a\\", "file", ".ntx"},
      {"/home/ana/data/file.ntx", "", "/home/ana/data/", "file", ".ntx"},
      {"a/b\\c.d", "", "a/b\\", "c", ".d"},
      {"\\\\server\\share\\", "", "\\\\server\\share\\", "", ""},
      {"ab:c.txt", "", "", "ab:c", ".txt"},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    // The question marks make an output that was left untouched fail the comparison, because a
    // missing part must be written as an empty text.
    char drive[SPLIT_DRIVE_SIZE] = "?", dir[SPLIT_PART_SIZE] = "?";
    char name[SPLIT_PART_SIZE] = "?", ext[SPLIT_PART_SIZE] = "?";
    split_path(c.path, drive, dir, name, ext);
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
  }
}

// Between them the two calls pass null for each of the four outputs at least once, and the part
// that is asked for must still come out right.
TEST(SplitPath, OutputsMayBeNull) {
  char name[SPLIT_PART_SIZE];
  split_path("C:\\x\\y.z", nullptr, nullptr, name, nullptr);
  EXPECT_STREQ(name, "y");
  char dir[SPLIT_PART_SIZE];
  split_path("C:\\x\\y.z", nullptr, dir, nullptr, nullptr);
  EXPECT_STREQ(dir, "\\x\\");
}

TEST(SplitPath, LongTextsAreCutNotOverrun) {
  // Only the first 260 characters count: the ".dbf" beyond them is not seen.
  std::string long_path = std::string(200, 'd') + "\\" + std::string(100, 'n') + ".dbf";
  char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_PART_SIZE], name[SPLIT_PART_SIZE], ext[SPLIT_PART_SIZE];
  split_path(long_path.c_str(), drive, dir, name, ext);
  // The directory takes 201 of the 260 characters counted, which leaves 59 for the name. The dot
  // is character 302, so the extension comes out empty.
  EXPECT_EQ(std::string(dir), std::string(200, 'd') + "\\");
  EXPECT_EQ(std::string(name), std::string(59, 'n'));
  EXPECT_STREQ(ext, "");

  // A part longer than 255 characters keeps its first 255.
  std::string long_name = std::string(258, 'n');
  // 258 characters stay under the limit for the whole path, so what cuts here is the limit for a
  // single part.
  split_path(long_name.c_str(), drive, dir, name, ext);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));
  std::string long_ext = "a." + std::string(257, 'e');
  // 259 characters in all, again under the path limit. The extension is 258 long with its dot, and
  // the 255 kept are the dot and 254 letters.
  split_path(long_ext.c_str(), drive, dir, name, ext);
  EXPECT_EQ(std::string(ext), "." + std::string(254, 'e'));
}

// ------------------------------------------------------------ shared fixture

// A scratch directory, the path and default-directory settings under the
// test's control, and the working directory put back afterwards.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("filelayer");
    // The pointers are saved, not the texts behind them; this relies on those texts staying where
    // they are while the test runs.
    saved_path_ = settings.text[SET_PATH];
    saved_default_ = settings.text[SET_DEFAULT];
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
  }
  // The order matters: handles are closed first, the settings stop pointing into this object
  // before its strings are destroyed, and the working directory leaves the scratch tree before
  // that tree is removed.
  void TearDown() override {
    // Handles still listed here come from tests that stopped at a failed assertion or left the
    // closing to the fixture.
    for (Handle h : open_) platform::CloseHandle(h);
    settings.text[SET_PATH] = saved_path_;
    settings.text[SET_DEFAULT] = saved_default_;
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // The settings point at texts owned by the fixture.
  void set_path(const std::string& text) {
    path_text_ = text;
    // The setting is a bare pointer into path_text_, so it is set again after each assignment,
    // which may have moved the characters.
    settings.text[SET_PATH] = path_text_.data();
  }
  void set_default(const std::string& text) {
    default_text_ = text;
    settings.text[SET_DEFAULT] = default_text_.data();
  }
  // Answers the path without a closing separator. The result of mkdir is not looked at, so an
  // existing directory will do, but the parent has to exist: d1 must be made before d1/sub.
  std::string dir(const std::string& name) {
    std::string d = root_ + "/" + name;
    mkdir(d.c_str(), 0755);
    return d;
  }
  // Passes the handle through, so that an open can be wrapped in place. An invalid handle is not
  // listed, and the caller still has to test for it.
  Handle keep(Handle h) {
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }
  // The handle leaves the list before it is closed; otherwise TearDown would close the same number
  // again, which by then might belong to another file.
  void close(Handle h) {
    std::erase(open_, h);
    EXPECT_TRUE(file_close(h));
  }
  // Everything from the handle's current position to the end.
  static std::string read_rest(Handle h) {
    std::string all;
    char buf[512];
    for (;;) {
      u16 n = file_read(h, buf, sizeof buf);
      // Zero is the end of the file and 0xFFFF a failed read. Both end the loop, so after a
      // failure the answer is what had been read until then.
      if (n == 0 || n == 0xFFFF) break;
      all.append(buf, n);
    }
    return all;
  }

  std::string root_;
  // Handles that TearDown still has to close.
  std::vector<Handle> open_;

 private:
  // Borrowed pointers to the settings' earlier texts; they are put back and not freed here.
  char* saved_path_ = nullptr;
  char* saved_default_ = nullptr;
  std::string saved_cwd_;
  // Storage the settings point into during a test; it must not change except through set_path and
  // set_default.
  std::string path_text_, default_text_;
};

// --------------------------------------------------------------- open_search

using OpenSearchTest = FileLayerTest;

TEST_F(OpenSearchTest, SearchesDefaultDirectoryThenPathInOrder) {
  const std::string d0 = dir("d0"), d1 = dir("d1"), d2 = dir("d2"), d3 = dir("d3");
  set_default(d0);
  // Both comma and semicolon separate entries. With the file in d2 and d3, the search misses in d0
  // and d1 and must stop at d2.
  set_path(d1 + "," + d2 + ";" + d3);
  struct Case {
    std::vector<std::string> holders;  // directories holding customer.dbf
    std::string found;                 // the one that must be opened
  };
  const Case cases[] = {
      {{"d3"}, "d3"},
      {{"d2", "d3"}, "d2"},
      {{"d0", "d2"}, "d0"},
      {{"d1", "d3"}, "d1"},
  };
  for (const Case& c : cases) {
    // Removes what the case before left behind; unlink simply fails where there is no file.
    for (const char* d : {"d0", "d1", "d2", "d3"}) unlink((root_ + "/" + d + "/customer.dbf").c_str());
    // The content of each copy is the name of its directory, so reading the opened file tells
    // which copy was chosen.
    for (const auto& d : c.holders) test::write_file(root_ + "/" + d + "/customer.dbf", d);
    SCOPED_TRACE(c.found);
    ErrorDescriptor desc{};
    Handle h = keep(open_search("customer", ".dbf", FO_SEARCH | FO_READWRITE, nullptr, &desc));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_rest(h), c.found);
    // The layer joins directory and name with a backslash even when the directory itself is
    // written with slashes, and the file still opens.
    EXPECT_EQ(std::string(file_layer.candidate), root_ + "/" + c.found + "\\customer.dbf");
    EXPECT_STREQ(file_layer.base_name, "customer.dbf");
    // This compares addresses, not texts: the descriptor points at the layer's own candidate
    // buffer. A later search changes that name, so a caller who needs it longer must copy it.
    EXPECT_EQ(desc.filename, file_layer.candidate);
    EXPECT_EQ(desc.gencode, 0);
    close(h);
  }
}

TEST_F(OpenSearchTest, FailureReportsTheFirstCandidate) {
  const std::string d0 = dir("d0"), d1 = dir("d1"), d2 = dir("d2");
  set_default(d0);
  set_path(d1 + ";" + d2);
  ErrorDescriptor desc{};
  // With these flags the failed open is counted as one more try, from 3 to 4. The second
  // descriptor below has no flags and stays at 3.
  desc.flags = EF_CANRETRY | EF_CANDEFAULT;
  desc.tries = 3;
  Handle h = open_search("customer", ".dbf", FO_SEARCH, nullptr, &desc);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  // All three directories miss, yet the name reported is the one in the default directory, which
  // was tried first.
  EXPECT_EQ(std::string(desc.filename), d0 + "\\customer.dbf");
  EXPECT_EQ(desc.gencode, 21);
  EXPECT_EQ(desc.oscode, platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(desc.oscode, file_last_error());
  EXPECT_EQ(desc.tries, 4);

  // Without retry the tries count stays as it was.
  ErrorDescriptor no_retry{};
  no_retry.tries = 3;
  EXPECT_EQ(open_search("customer", ".dbf", FO_SEARCH, nullptr, &no_retry), INVALID_HANDLE_VALUE);
  EXPECT_EQ(no_retry.tries, 3);
}

TEST_F(OpenSearchTest, ReportsNamesBuiltWithBackslashes) {
  // Drive-letter settings as an old application sets them.
  set_default("C:\\data\\");
  set_path("D:\\a;E:\\b");
  ErrorDescriptor desc{};
  EXPECT_EQ(open_search("customer", ".dbf", FO_SEARCH, nullptr, &desc), INVALID_HANDLE_VALUE);
  // The setting already ends in a backslash, so none is added. The open is bound to miss; what
  // counts is the name it reports.
  EXPECT_STREQ(desc.filename, "C:\\data\\customer.dbf");
  EXPECT_EQ(desc.gencode, 21);
  EXPECT_NE(desc.oscode, 0);
}

TEST_F(OpenSearchTest, DirectoryEndingInSeparatorGetsNoSecondOne) {
  const std::string d0 = dir("d0");
  test::write_file(d0 + "/customer.dbf", "x");
  for (const std::string& def : {d0 + "/", d0 + "\\"}) {
    set_default(def);
    Handle h = keep(open_search("customer", ".dbf", FO_SEARCH, nullptr, nullptr));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << def;
    EXPECT_EQ(std::string(file_layer.candidate), def + "customer.dbf");
    close(h);
  }
  // With the default directory emptied, the file can be found through the path alone, which shows
  // that path entries follow the same separator rule.
  set_default("");
  set_path(d0 + "/");
  Handle h = keep(open_search("customer", ".dbf", FO_SEARCH, nullptr, nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(file_layer.candidate), d0 + "/customer.dbf");
}

TEST_F(OpenSearchTest, NameWithDirectoryIsTriedOnceOnly) {
  const std::string d1 = dir("d1");
  dir("d1/sub");
  test::write_file(d1 + "/sub/customer.dbf", "x");
  test::write_file(d1 + "/customer.dbf", "x");
  // Working in an empty directory makes sure that neither name can be found by way of the current
  // directory.
  ASSERT_EQ(chdir(dir("empty").c_str()), 0);
  set_path(d1);

  // Searched, "sub\customer.dbf" would be found under d1; it is not searched.
  ErrorDescriptor desc{};
  EXPECT_EQ(open_search("sub\\customer", ".dbf", FO_SEARCH, nullptr, &desc), INVALID_HANDLE_VALUE);
  EXPECT_STREQ(desc.filename, "sub\\customer.dbf");
  EXPECT_STREQ(file_layer.candidate, "sub\\customer.dbf");

  // An absolute name that misses is not looked for along the path either.
  std::string missing = root_ + "/empty/customer";
  EXPECT_EQ(open_search(missing.c_str(), ".dbf", FO_SEARCH, nullptr, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(file_layer.candidate), missing + ".dbf");

  // The bare name is.
  EXPECT_NE(keep(open_search("customer", ".dbf", FO_SEARCH, nullptr, nullptr)), INVALID_HANDLE_VALUE);
}

TEST_F(OpenSearchTest, WithoutSearchBitUsesOnlyTheGivenList) {
  const std::string d0 = dir("d0"), d1 = dir("d1"), d2 = dir("d2");
  test::write_file(d0 + "/customer.dbf", "d0");
  test::write_file(d1 + "/customer.dbf", "d1");
  test::write_file(d2 + "/customer.dbf", "d2");
  ASSERT_EQ(chdir(dir("empty").c_str()), 0);
  set_default(d0);
  set_path(d1);
  // All three directories hold the file, but without the search bit the default directory and the
  // path are passed over, and the list given in the call decides.
  Handle h = keep(open_search("customer", ".dbf", 0, d2.c_str(), nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_rest(h), "d2");
  // Without a list only the working directory is tried.
  ErrorDescriptor desc{};
  EXPECT_EQ(open_search("customer", ".dbf", 0, nullptr, &desc), INVALID_HANDLE_VALUE);
  // No directory is put in front of the name, and the copies in d0 and d1 are not found.
  EXPECT_STREQ(desc.filename, "customer.dbf");
}

TEST_F(OpenSearchTest, ExtensionRules) {
  ASSERT_EQ(chdir(dir("work").c_str()), 0);
  struct Case {
    const char* name;
    const char* ext;
    u16 mode;
    const char* base;
  };
  const Case cases[] = {
      {"customer", ".dbf", 0, "customer.dbf"},
      {"customer.txt", ".dbf", 0, "customer.txt"},
      {"customer.txt", ".dbf", FO_FORCEEXT, "customer.dbf"},
      {"customer", nullptr, 0, "customer."},
      {"C:\\x\\customer", ".ntx", 0, "C:\\x\\customer.ntx"},
  };
  for (const Case& c : cases) {
    // The opens may miss, since base_name is built either way. An extension in the name wins over
    // the given one unless FO_FORCEEXT is set, a null extension still adds the dot, and a
    // directory in the name is kept.
    open_search(c.name, c.ext, c.mode, nullptr, nullptr);
    EXPECT_STREQ(file_layer.base_name, c.base) << c.name;
  }
}

TEST_F(OpenSearchTest, CreateModes) {
  const std::string d0 = dir("d0"), d1 = dir("d1");
  test::write_file(d1 + "/customer.dbf", "old");
  set_path(d1);

  // 0x100 creates in the first place it can: the default directory.
  set_default(d0);
  // Creating does not look for an existing file first: the copy in d1 keeps its content because
  // the default directory already accepted the new file.
  Handle h = keep(open_search("customer", ".dbf", FO_SEARCH | FO_CREATE, nullptr, nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  close(h);
  EXPECT_EQ(test::read_file(d0 + "/customer.dbf"), "");
  EXPECT_EQ(test::read_file(d1 + "/customer.dbf"), "old");

  // A default directory that does not exist: the path's directory is next.
  set_default(root_ + "/missing");
  h = keep(open_search("customer", ".dbf", FO_SEARCH | FO_CREATE, nullptr, nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  close(h);
  // The file that held "old" is now empty, so creating over an existing file discards its content.
  EXPECT_EQ(test::read_file(d1 + "/customer.dbf"), "");

  // Nowhere to create: generic code 20.
  set_path("");
  for (u16 mode : {FO_CREATE, FO_APPEND}) {
    ErrorDescriptor desc{};
    EXPECT_EQ(open_search("customer", ".dbf", FO_SEARCH | mode, nullptr, &desc), INVALID_HANDLE_VALUE);
    // A failed create is told apart from a failed open, which reports 21. Append mode counts as
    // creating here.
    EXPECT_EQ(desc.gencode, 20) << mode;
    EXPECT_NE(desc.oscode, 0);
    EXPECT_EQ(std::string(desc.filename), root_ + "/missing\\customer.dbf");
  }
}

TEST_F(OpenSearchTest, AppendModeCreatesOrPositionsAtTheEnd) {
  const std::string d0 = dir("d0");
  set_default(d0);
  Handle h = keep(open_search("log", ".txt", FO_SEARCH | FO_APPEND | FO_READWRITE, nullptr, nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_write(h, "abc", 3), 3);
  close(h);

  // The file exists now, so this open keeps its content and starts at offset 3; XY lands behind
  // abc without a seek.
  h = keep(open_search("log", ".txt", FO_SEARCH | FO_APPEND | FO_READWRITE, nullptr, nullptr));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_write(h, "XY", 2), 2);
  close(h);
  EXPECT_EQ(test::read_file(d0 + "/log.txt"), "abcXY");
}

TEST_F(OpenSearchTest, OverlongNamesAreCutToTheBuffer) {
  set_default(std::string(250, 'd'));
  std::string name(200, 'n');
  ErrorDescriptor desc{};
  EXPECT_EQ(open_search(name.c_str(), ".dbf", FO_SEARCH, nullptr, &desc), INVALID_HANDLE_VALUE);
  std::string reported = desc.filename;
  // One byte of the buffer is left for the closing zero.
  EXPECT_EQ(reported.size(), FILE_NAME_SIZE - 1);
  // The full name would be 250 + 1 + 200 + 4 = 455 characters. The expected text leaves out the
  // extension, which is right as long as the cut falls within the first 451.
  EXPECT_EQ(reported, (std::string(250, 'd') + "\\" + name).substr(0, FILE_NAME_SIZE - 1));
}

// ------------------------------------------------------- reading and writing

using FileIoTest = FileLayerTest;

TEST_F(FileIoTest, WriteOfZeroBytesCutsAtThePosition) {
  std::string name = root_ + "/t.dat";
  Handle h = keep(file_create(name.c_str(), 0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_write(h, "abcdef", 6), 6);
  EXPECT_EQ(file_seek(h, 2, 0), 2u);
  // Writing no bytes sets the end of the file at the current position, 2, so cdef is dropped. No
  // buffer is needed, but a caller whose length happens to be zero cuts the file.
  EXPECT_EQ(file_write(h, nullptr, 0), 0);
  // Origin 2 counts from the end, so the answer is the new length. The next seek, with origin 1,
  // goes back one from there to offset 1, where only b is left.
  EXPECT_EQ(file_seek(h, 0, 2), 2u);
  EXPECT_EQ(file_seek(h, -1, 1), 1u);
  EXPECT_EQ(read_rest(h), "b");
  close(h);
  EXPECT_EQ(test::read_file(name), "ab");
}

TEST_F(FileIoTest, CreateEmptiesAnExistingFile) {
  std::string name = root_ + "/t.dat";
  test::write_file(name, "previous contents");
  Handle h = keep(file_create(name.c_str(), 0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The position of the end is the length: the old content is gone before anything is written.
  EXPECT_EQ(file_seek(h, 0, 2), 0u);
  close(h);
}

TEST_F(FileIoTest, ReadAtEndAndOnABadHandle) {
  std::string name = root_ + "/t.dat";
  test::write_file(name, "12345");
  Handle h = keep(file_open(name.c_str(), 0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16];
  EXPECT_EQ(file_read(h, buf, sizeof buf), 5);
  // Reaching the end is no error: the count is 0 and the error code stays 0, while a failed read
  // answers 0xFFFF and sets a code.
  EXPECT_EQ(file_read(h, buf, sizeof buf), 0);
  EXPECT_EQ(file_last_error(), 0);
  EXPECT_EQ(file_read(0x7FFFFFF0u, buf, sizeof buf), 0xFFFF);
  EXPECT_EQ(file_last_error(), platform::ERROR_INVALID_HANDLE);
  // A read-only open cannot be written.
  EXPECT_EQ(file_write(h, "x", 1), 0xFFFF);
  EXPECT_NE(file_last_error(), 0);
}

TEST_F(FileIoTest, DiskFullGivesShortCountWithoutError) {
  Handle h = keep(file_open("/dev/full", FO_READWRITE));
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full here";
  char buf[100] = {};
  u16 n = file_write(h, buf, sizeof buf);
  // The failure value 0xFFFF would not be below 100, so this also rules out an ordinary write
  // error. A full disk shows in the count alone, and callers have to compare it with what they
  // asked for.
  EXPECT_LT(n, sizeof buf);
  EXPECT_EQ(file_last_error(), 0);
}

// ------------------------------------------------------- sharing and locking

TEST(FileOpenMode, AccessAndSharing) {
  using namespace platform;
  struct Case {
    // The low digit gives the access: 0 read, 1 write, 2 both. The next digit gives the sharing: 0
    // and 4 allow both, 1 allows writers alone, 2 and 3 allow nobody. The higher bits in 0x1A82
    // change nothing, and it comes out like 0x02.
    u16 mode;
    u32 access;
    u32 share;
  };
  const Case cases[] = {
      {0x00, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {0x01, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {0x02, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {0x12, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE},
      {0x20, GENERIC_READ, 0},
      {0x30, GENERIC_READ, 0},
      {0x42, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {0x1A82, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_access(c.mode), c.access) << c.mode;
    EXPECT_EQ(open_sharing(c.mode), c.share) << c.mode;
  }
}

using FileSharingTest = FileLayerTest;

TEST_F(FileSharingTest, NoReadSharingRefusesReadersButNotWriters) {
  std::string name = root_ + "/t.dbf";
  test::write_file(name, "data");
  Handle first = keep(file_open(name.c_str(), FO_READWRITE | FO_DENYREAD));
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Read-write access includes reading, which the first handle does not share, so the second open
  // is refused although it asks for the very same mode.
  EXPECT_EQ(file_open(name.c_str(), FO_READWRITE | FO_DENYREAD), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_last_error(), platform::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(file_open(name.c_str(), 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_last_error(), platform::ERROR_SHARING_VIOLATION);
  // Write access alone fits what the first handle shares, and this open in turn shares both
  // reading and writing, so the two can coexist.
  Handle writer = keep(file_open(name.c_str(), FO_WRITE));
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_last_error(), 0);
}

TEST_F(FileSharingTest, ExclusiveRefusesEveryone) {
  std::string name = root_ + "/t.dbf";
  test::write_file(name, "data");
  Handle first = keep(file_open(name.c_str(), FO_READWRITE | FO_EXCLUSIVE));
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Even 0x42, which offers to share everything, is refused: the handle already open decides who
  // may join.
  for (u16 mode : {0x00, 0x01, 0x02, 0x42}) {
    EXPECT_EQ(file_open(name.c_str(), mode), INVALID_HANDLE_VALUE) << mode;
    EXPECT_EQ(file_last_error(), platform::ERROR_SHARING_VIOLATION);
  }
  close(first);
  EXPECT_NE(keep(file_open(name.c_str(), FO_READWRITE)), INVALID_HANDLE_VALUE);
}

TEST_F(FileSharingTest, LocksConflictBetweenHandles) {
  std::string name = root_ + "/t.dbf";
  test::write_file(name, "data");
  Handle a = keep(file_open(name.c_str(), FO_READWRITE));
  Handle b = keep(file_open(name.c_str(), FO_READWRITE));
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // Ranges far beyond the data, as the drivers use them.
  EXPECT_TRUE(file_lock(a, 1000000000u, 10, 0));
  // The first handle holds offsets 1000000000 to 1000000009, and this range starts at 1000000005.
  // Both handles belong to one process, so locks must conflict by handle and not by process.
  EXPECT_FALSE(file_lock(b, 1000000005u, 10, 0));
  // Starts right after the last locked offset; ranges that merely touch do not conflict.
  EXPECT_TRUE(file_lock(b, 1000000010u, 10, 0));
  // A last argument of 1 releases the range. It is given with the same start and length as when it
  // was locked, after which the other handle can take part of it.
  EXPECT_TRUE(file_lock(a, 1000000000u, 10, 1));
  EXPECT_TRUE(file_lock(b, 1000000000u, 5, 0));
  EXPECT_TRUE(file_lock(b, 1000000010u, 10, 1));
  EXPECT_TRUE(file_lock(a, 1000000010u, 10, 0));
}

// --------------------------------------------------------- the error fields

using FileLastErrorTest = FileLayerTest;

TEST_F(FileLastErrorTest, ClearedByALaterSuccessfulCall) {
  std::string name = root_ + "/t.dat";
  std::string missing = root_ + "/missing.dat";
  Handle h = keep(file_create(name.c_str(), 0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  EXPECT_EQ(file_open(missing.c_str(), 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_last_error(), platform::ERROR_FILE_NOT_FOUND);
  // file_commit leaves the fields alone.
  EXPECT_TRUE(file_commit(h));
  EXPECT_EQ(file_last_error(), platform::ERROR_FILE_NOT_FOUND);
  // Even a seek clears them.
  EXPECT_EQ(file_seek(h, 0, 0), 0u);
  EXPECT_EQ(file_last_error(), 0);

  // A failed close reads as 0xFFFF until the next call.
  EXPECT_FALSE(file_close(0x7FFFFFF0u));
  EXPECT_EQ(file_last_error(), 0xFFFF);
  EXPECT_EQ(file_write(h, "x", 1), 1);
  EXPECT_EQ(file_last_error(), 0);

  EXPECT_FALSE(file_delete(missing.c_str()));
  EXPECT_EQ(file_last_error(), 0xFFFF);
  // The missing name now becomes a real file, so the delete below succeeds. The handle is still
  // open through both calls and is closed in TearDown.
  EXPECT_TRUE(file_rename(name.c_str(), missing.c_str()));
  EXPECT_EQ(file_last_error(), 0);
  EXPECT_TRUE(file_delete(missing.c_str()));
  EXPECT_EQ(file_last_error(), 0);
}

// ------------------------------------------------- directories and machine

using FileSystemCallsTest = FileLayerTest;

TEST_F(FileSystemCallsTest, DirectoryCalls) {
  std::string sub = root_ + "\\sub";
  // The directory calls answer 1 for success and 0 for failure, and they accept a backslash as
  // separator. Making the same directory twice fails the second time.
  EXPECT_EQ(dir_make(sub.c_str()), 1);
  EXPECT_EQ(dir_make(sub.c_str()), 0);
  EXPECT_EQ(file_last_error(), 0xFFFF);
  EXPECT_EQ(dir_change(sub.c_str()), 1);
  EXPECT_EQ(file_last_error(), 0);
  char cwd[FILE_NAME_SIZE];
  // The directory was entered with a backslash but is reported with a slash. The function fills
  // the caller's buffer and also returns it, so the line below can use cwd.
  EXPECT_EQ(std::string(current_directory(cwd)).substr(std::string(cwd).size() - 4), "/sub");
  EXPECT_EQ(current_drive(), cwd[0]);
  EXPECT_EQ(dir_change((root_ + "/nowhere").c_str()), 0);
  EXPECT_EQ(file_last_error(), 0xFFFF);
  // Steps out of the directory before it is removed.
  EXPECT_EQ(dir_change(root_.c_str()), 1);
  EXPECT_EQ(dir_remove(sub.c_str()), 1);
  EXPECT_EQ(dir_remove(sub.c_str()), 0);
  EXPECT_EQ(file_last_error(), 0xFFFF);
}

TEST_F(FileSystemCallsTest, FileExistsIgnoresTrailingBlanks) {
  std::string name = root_ + "/t.dbf";
  test::write_file(name, "x");
  EXPECT_TRUE(file_exists(name.c_str()));
  EXPECT_TRUE(file_exists((name + "   ").c_str()));
  EXPECT_FALSE(file_exists((root_ + "/u.dbf").c_str()));
  // The test leaves the error fields alone.
  EXPECT_FALSE(file_delete((root_ + "/u.dbf").c_str()));
  EXPECT_FALSE(file_exists((root_ + "/u.dbf").c_str()));
  EXPECT_EQ(file_last_error(), 0xFFFF);
}

TEST(FileSystemCalls, ComputerNameIsPaddedTo15) {
  char raw[COMPUTER_NAME_SIZE] = {};
  // Holds the size of the buffer on entry and is overwritten by the call.
  u32 size = COMPUTER_NAME_SIZE;
  ASSERT_TRUE(platform::GetComputerNameA(raw, &size));
  std::string expected = raw;
  // Names of 15 characters or more are expected unchanged; shorter ones are filled up with blanks.
  if (expected.size() < 15) expected.append(15 - expected.size(), ' ');
  char name[COMPUTER_NAME_SIZE];
  EXPECT_EQ(std::string(computer_name(name)), expected);
}

TEST(FileSystemCalls, FreeSpaceOfTheCurrentDrive) {
  double free_bytes = disk_free(0);
  // The amount differs from machine to machine, so the test can ask for no more than a positive
  // figure.
  EXPECT_GT(free_bytes, 0);
}

}  // namespace
}  // namespace xbr
