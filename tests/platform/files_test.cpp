// Opening, reading, writing, positioning and naming files; the error table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/paths.h"

namespace xbr::platform {
namespace {

using xbr::test::read_file;
using xbr::test::write_file;

// Exercises the file calls on real files in a temporary directory that is made before each test
// and removed after it. Tests act through handles and then look at the result from outside, with
// std::filesystem, stat or read_file, so a call that reports success without doing its work is
// still caught. The last error is read right after the call it belongs to, because a later call
// may overwrite it. Tests that change process-wide state, such as a file-size limit or descriptor
// 1, fork a child and learn the outcome from its exit code.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = xbr::test::make_temp_dir("files"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Shares for reading and writing unless told otherwise, so that two handles on one file do not
  // shut each other out by share mode. An attributes value of 0 is replaced by
  // FILE_ATTRIBUTE_NORMAL.
  Handle open(const std::string& name, u32 access, u32 disposition = OPEN_EXISTING,
              u32 share = FILE_SHARE_READ | FILE_SHARE_WRITE, u32 attributes = 0) {
    return CreateFileA(path(name).c_str(), access, share, nullptr, disposition,
                       attributes ? attributes : FILE_ATTRIBUTE_NORMAL, 0);
  }
  std::string dir;
};

constexpr u32 RW = GENERIC_READ | GENERIC_WRITE;

TEST_F(FilesTest, DispositionsOnMissingAndExistingFiles) {
  struct Case {
    u32 disposition;
    bool exists;
    bool opens;
    u32 error;           // last error after the call
    const char* after;   // file contents afterwards, null: no file
  };
  // Each disposition appears twice, without and with the file. The two ALWAYS dispositions succeed
  // on an existing file and still set ERROR_ALREADY_EXISTS, which is how a caller learns that it
  // was there; CREATE_ALWAYS empties it, OPEN_ALWAYS keeps "old".
  const Case cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Takes away what the row before left; remove does not throw when there is no file.
    std::filesystem::remove(path("f"));
    if (c.exists) write_file(path("f"), "old");
    // A value no row expects: the rows with error 0 pass only if a successful open clears the last
    // error.
    SetLastError(12345);
    Handle h = open("f", RW, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Null means the failed open left no file behind, while "" means a file that exists and is
    // empty.
    EXPECT_EQ(std::filesystem::exists(path("f")), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(read_file(path("f")), c.after);
    }
  }
}

TEST_F(FilesTest, PathErrors) {
  std::filesystem::create_directory(path("sub"));
  struct Case {
    std::string name;
    u32 error;
  };
  // A missing last component and a missing directory before it give different errors, and an empty
  // name counts as a path error. The name of 5000 characters is longer than a host file name may
  // be.
  const Case cases[] = {
      {path("missing"), ERROR_FILE_NOT_FOUND},
      {path("nodir/missing"), ERROR_PATH_NOT_FOUND},
      {path("sub"), ERROR_ACCESS_DENIED},  // a directory is not a file
      {dir + "/" + std::string(5000, 'n'), ERROR_FILENAME_EXCED_RANGE},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Handle h = CreateFileA(c.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name.substr(0, 80);
    EXPECT_EQ(GetLastError(), c.error) << c.name.substr(0, 80);
  }
}

TEST_F(FilesTest, WindowsStyleNamesReachHostFiles) {
  std::filesystem::create_directory(path("data"));
  write_file(path("data/file.dbf"), "xyz");
  // With a dir of "/tmp/x" this ends up as "C:\tmp\x\data\file.dbf"; the loop turns the slashes
  // that came with dir.
  std::string name = "C:" + dir + "\\data\\file.dbf";
  for (char& ch : name)
    if (ch == '/') ch = '\\';
  Handle h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  u32 got = 0;
  // The buffer holds 8 bytes and the file 3: the read succeeds with a short count, and got bounds
  // the string.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "xyz");
  CloseHandle(h);
}

TEST(HostPath, Conversions) {
  struct Case {
    const char* name;
    const char* host;
  };
  // Only a letter before the colon is dropped as a drive. What follows decides the kind of path:
  // "C:\apps" stays absolute, "c:file.dbf" becomes relative, and "C:" alone leaves an empty name.
  const Case cases[] = {
      {"C:\\apps\\data\\file.dbf", "/apps/data/file.dbf"},
      {"c:file.dbf", "file.dbf"},
      {"C:", ""},
      {"sub\\x.ntx", "sub/x.ntx"},
      {"/already/host", "/already/host"},
      {"1:x", "1:x"},  // not a drive letter
      {"\\\\server\\share", "//server/share"},
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_TRUE(host_path(c.name, out, sizeof out)) << c.name;
    EXPECT_STREQ(out, c.host) << c.name;
  }
  char small[5];
  EXPECT_TRUE(host_path("C:\\abc", small, sizeof small));  // "/abc" and the zero
  // "/abcd" and its zero need 6 bytes, one more than there is, and the call fails.
  EXPECT_FALSE(host_path("C:\\abcd", small, sizeof small));
  EXPECT_FALSE(host_path(nullptr, small, sizeof small));
}

TEST_F(FilesTest, ReadWriteSeekAndTruncate) {
  Handle h = open("f", RW, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  u32 n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  char buf[16] = {};

  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  // The read left the position at 5, so one step on gives 6. Five back from the end at 11 gives 6
  // too, where "world" starts.
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  // At the end a read succeeds with nothing read.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // A position before the start is refused and the position stays.
  EXPECT_EQ(SetFilePointer(h, -12, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // 11 - 12 is -1, one byte before the start.
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A move by 0 asks for the position: still 11, where the last read ended, in spite of the two
  // refused seeks.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  // 7 is none of the three move methods.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Writing 0 bytes through SetEndOfFile cuts the file at the position.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // The position is 4, so "hello world" keeps its first four bytes.
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(read_file(path("f")), "hell");
}

TEST_F(FilesTest, SixtyFourBitPositions) {
  Handle h = open("f", RW, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // high works both ways: it passes the upper 32 bits of the distance in and brings the upper 32
  // bits of the new position back.
  i32 high = 1;
  // 4 GiB + 16: low part 16, high part 1.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  // Cleared so that the 1 expected next can only come from the call, which moves by 0 and reports
  // 4 GiB + 16 in two halves.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 16u);
  EXPECT_EQ(high, 1);
  // A 32-bit caller is not told a position beyond 4 GiB.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // 0xFFFFFFFF is a valid low part; the cleared last error says so.
  high = 0;
  // With a high part of 0 the distance is 4294967295, not one step back. The result equals
  // INVALID_SET_FILE_POINTER, so a caller must look at the last error to tell it from a failure.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(high, 0);
  // The refused call above left ERROR_INVALID_PARAMETER, so the seek itself must have cleared it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
}

TEST_F(FilesTest, AccessAskedForIsEnforced) {
  write_file(path("f"), "data");
  char buf[4];
  // Starts at 99 so that the 0 checked below proves that a refused write sets the count.
  u32 n = 99;
  Handle r = open("f", GENERIC_READ);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);

  Handle w = open("f", GENERIC_WRITE);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(w, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Opening with OPEN_EXISTING does not cut the file, so one byte at position 0 turns "data" into
  // "Data".
  EXPECT_TRUE(WriteFile(w, "D", 1, &n, nullptr));
  CloseHandle(w);
  EXPECT_EQ(read_file(path("f")), "Data");
}

TEST_F(FilesTest, ReadOnlyAttribute) {
  Handle h = open("ro", RW, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  u32 n = 0;
  EXPECT_TRUE(WriteFile(h, "kept", 4, &n, nullptr));  // the creating handle may write
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(path("ro").c_str(), &st), 0);
  // 0222 are the write bits of owner, group and others; none may be set.
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // Refused for every user, the superuser included, as the attribute was.
  EXPECT_EQ(open("ro", GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // CREATE_ALWAYS would empty the file, so the refusal has to come before anything is cut; the
  // check for "kept" below depends on that order.
  EXPECT_EQ(open("ro", RW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA(path("ro").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(path("ro")), "kept");

  Handle r = open("ro", GENERIC_READ);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // The lock of a read-only file still works and still excludes others.
  EXPECT_TRUE(LockFile(r, 100, 0, 1, 0));
  // Both handles belong to this process, so a lock must count per handle. Classic POSIX record
  // locks count per process and would let the second one through. Byte 100 lies beyond the 4 bytes
  // of the file, which a lock allows.
  Handle r2 = open("ro", GENERIC_READ);
  ASSERT_NE(r2, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LockFile(r2, 100, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  CloseHandle(r2);
  CloseHandle(r);
}

TEST_F(FilesTest, BadHandles) {
  char buf[4];
  u32 n;
  for (Handle h : {Handle{0}, Handle{12345}, INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  Handle h = open("f", RW, CREATE_NEW);
  ASSERT_TRUE(CloseHandle(h));
  // A handle value goes stale with its first close, and a second close must report that.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, DeleteAndMove) {
  write_file(path("a"), "A");
  write_file(path("b"), "B");
  // The host's rename would replace an existing target; this move must refuse and leave both files
  // as they were.
  EXPECT_FALSE(MoveFileA(path("a").c_str(), path("b").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_file(path("a")), "A");
  EXPECT_EQ(read_file(path("b")), "B");

  EXPECT_TRUE(MoveFileA(path("a").c_str(), path("c").c_str()));
  EXPECT_FALSE(std::filesystem::exists(path("a")));
  EXPECT_EQ(read_file(path("c")), "A");
  // "a" went away with the move above, so now the source is what is missing.
  EXPECT_FALSE(MoveFileA(path("a").c_str(), path("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(DeleteFileA(path("c").c_str()));
  EXPECT_FALSE(std::filesystem::exists(path("c")));
  EXPECT_FALSE(DeleteFileA(path("c").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(path("nodir/c").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The disk is made "full" by a file-size limit, in a child so that the limit
// does not reach the test program's own output.
TEST_F(FilesTest, DiskFullWritesWhatFitsAndReportsTheShortCount) {
  const std::string name = path("full");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Passing the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
    // write fails with EFBIG instead, one of the errno values that map to disk full.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Handle h = CreateFileA(name.c_str(), RW, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    // Each check leaves with its own code, so the status the parent prints names the step that
    // failed. _exit keeps the child from running the test program's exit handlers or flushing its
    // buffered output.
    if (h == INVALID_HANDLE_VALUE) _exit(10);
    static char data[1500];
    u32 n = 0;
    if (WriteFile(h, data, sizeof data, &n, nullptr)) _exit(11);
    if (GetLastError() != ERROR_DISK_FULL) _exit(12);
    // Of 1500 bytes 1000 fit: the call fails, yet the count tells how many were written.
    if (n != 1000) _exit(13);
    // Once full, nothing more fits.
    if (WriteFile(h, data, 1, &n, nullptr) || n != 0 || GetLastError() != ERROR_DISK_FULL)
      _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(name), 1000u);
}

TEST(StdHandles, StandardOutputIsWrittenAndSurvivesClose) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The pipe must stand at descriptor 1 before the handle is asked for. The spare copies are
    // closed afterwards, so the child holds the write end through descriptor 1 alone.
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    Handle out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Asking twice must give the same handle.
    if (out == INVALID_HANDLE_VALUE || GetStdHandle(STD_OUTPUT_HANDLE) != out) _exit(10);
    u32 n = 0;
    if (!WriteFile(out, "abc", 3, &n, nullptr) || n != 3) _exit(11);
    // Closing the handle leaves descriptor 1 to the process.
    if (!CloseHandle(out)) _exit(12);
    Handle again = GetStdHandle(STD_OUTPUT_HANDLE);
    if (again == INVALID_HANDLE_VALUE || !WriteFile(again, "def", 3, &n, nullptr)) _exit(13);
    char buf[1];
    // Standard output can be written but not read, and the handle obtained after the close keeps
    // that rule.
    if (ReadFile(again, buf, 1, &n, nullptr) || GetLastError() != ERROR_ACCESS_DENIED) _exit(14);
    _exit(0);
  }
  // While the parent holds a write end of its own, the read loop below would never see the end of
  // the stream.
  close(pipe_fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "abcdef");
  // The standard handles are numbered -10 to -12, so -13 names none.
  EXPECT_EQ(GetStdHandle(-13), INVALID_HANDLE_VALUE);
}

TEST(Errors, ErrnoTable) {
  struct Case {
    int err;
    u32 code;
  };
  // Several errno values share a code: a used-up quota and a file-size limit both look like a full
  // disk, 112, and a read-only file system looks like denied access, 5.
  const Case cases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3},   {EMFILE, 4},        {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},    {EROFS, 5},     {EBADF, 6},         {ENOMEM, 8},
      {EEXIST, 80},  {EINVAL, 87},  {ENOSPC, 112},  {EDQUOT, 112},      {EFBIG, 112},
      {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EAGAIN, 33}, {EXDEV, 17}, {EHOSTDOWN, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(error_from_errno(c.err), c.code) << std::strerror(c.err);
  SetLastError(77);
  EXPECT_EQ(GetLastError(), 77u);
}

}  // namespace
}  // namespace xbr::platform
