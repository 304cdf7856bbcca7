// Sharing modes and byte-range locks between handles of one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/paths.h"

namespace xbr::platform {
namespace {

constexpr u32 R = GENERIC_READ;
constexpr u32 W = GENERIC_WRITE;
constexpr u32 RW = GENERIC_READ | GENERIC_WRITE;
constexpr u32 SR = FILE_SHARE_READ;
constexpr u32 SW = FILE_SHARE_WRITE;
constexpr u32 SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

class SharedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = xbr::test::make_temp_dir("share");
    name = dir + "/table.dbf";
    xbr::test::write_file(name, "0123456789");
  }
  void TearDown() override {
    for (Handle h : opened) CloseHandle(h);
    std::filesystem::remove_all(dir);
  }
  Handle open(u32 access, u32 share, u32 disposition = OPEN_EXISTING) {
    Handle h = CreateFileA(name.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
    return h;
  }
  void close(Handle h) {
    CloseHandle(h);
    std::erase(opened, h);
  }
  std::string dir, name;
  std::vector<Handle> opened;
};

TEST_F(SharedFile, SecondOpenAgainstTheFirstHandle) {
  struct Case {
    u32 access1, share1, access2, share2;
    bool second_opens;
  };
  const Case cases[] = {
      {RW, SRW, RW, SRW, true},   // full sharing
      {RW, SW, R, SRW, false},    // no read sharing: a reader is refused
      {RW, SW, RW, SRW, false},   // ... and so is a second read-write open
      {RW, SW, W, SRW, true},     // ... but a write-only open is let in
      {RW, 0, W, SRW, false},     // no sharing at all refuses even that
      {R, SR, W, SRW, false},     // the first does not share write
      {R, SR, R, SR, true},
      {R, SRW, R, SR, true},      // refusing write sharing is fine while nobody writes
      {W, SRW, R, SR, false},     // ... and refused while someone does
      {RW, SRW, R, 0, false},     // refusing read sharing while someone reads
      {RW, SW, 0, 0, true},       // an open without data access takes no part
      {0, 0, RW, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "first " << c.access1 << "/" << c.share1
                                    << " second " << c.access2 << "/" << c.share2);
    Handle first = open(c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    Handle second = open(c.access2, c.share2);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
    if (!c.second_opens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      // Closing the first handle withdraws its claims.
      close(first);
      second = open(c.access2, c.share2);
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
    }
    close(first);
    close(second);
  }
}

TEST_F(SharedFile, RefusedReplacementLeavesTheDataAlone) {
  Handle first = open(RW, SW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  for (u32 disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(open(RW, SRW, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(xbr::test::read_file(name), "0123456789");
}

TEST_F(SharedFile, LocksOfTwoHandlesConflict) {
  Handle a = open(RW, SRW), b = open(RW, SRW);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(LockFile(a, 100, 0, 10, 0));
  struct Case {
    u32 offset, length;
    bool granted;
  };
  const Case cases[] = {
      {105, 1, false}, {95, 6, false}, {109, 20, false}, {90, 30, false},
      {110, 5, true},  {95, 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LockFile(b, c.offset, 0, c.length, 0), c.granted) << c.offset << "+" << c.length;
    if (!c.granted) {
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    }
  }
  ASSERT_TRUE(UnlockFile(a, 100, 0, 10, 0));
  EXPECT_TRUE(LockFile(b, 100, 0, 10, 0));
  EXPECT_FALSE(LockFile(a, 104, 0, 1, 0));
}

TEST_F(SharedFile, OwnOverlappingLockFails) {
  Handle a = open(RW, SRW);
  ASSERT_TRUE(LockFile(a, 0, 0, 10, 0));
  for (u32 offset : {0u, 5u, 9u}) {
    EXPECT_FALSE(LockFile(a, offset, 0, 10, 0));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  }
  EXPECT_TRUE(LockFile(a, 10, 0, 5, 0));  // adjacent is not overlapping
}

TEST_F(SharedFile, UnlockMustNameALockedRangeExactly) {
  Handle a = open(RW, SRW), b = open(RW, SRW);
  ASSERT_TRUE(LockFile(a, 0, 0, 5, 0));
  ASSERT_TRUE(LockFile(a, 5, 0, 5, 0));
  struct Case {
    Handle h;
    u32 offset, length;
  };
  const Case refused[] = {{a, 0, 10}, {a, 0, 4}, {a, 1, 4}, {a, 20, 1}, {b, 0, 5}};
  for (const Case& c : refused) {
    EXPECT_FALSE(UnlockFile(c.h, c.offset, 0, c.length, 0)) << c.offset << "+" << c.length;
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  }
  // Releasing one of two adjacent ranges keeps the other.
  ASSERT_TRUE(UnlockFile(a, 0, 0, 5, 0));
  EXPECT_FALSE(UnlockFile(a, 0, 0, 5, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_FALSE(LockFile(b, 5, 0, 1, 0));
  EXPECT_TRUE(LockFile(b, 0, 0, 5, 0));
}

TEST_F(SharedFile, LocksBeyondTheEndOfTheFile) {
  Handle a = open(RW, SRW), b = open(R, SRW);
  // The table's header, record and file locks, and the high index lock byte.
  ASSERT_TRUE(LockFile(a, 1000000000u, 0, 1, 0));
  ASSERT_TRUE(LockFile(a, 1000000007u, 0, 1, 0));
  ASSERT_TRUE(LockFile(a, 4294967295u, 0, 1, 0));
  ASSERT_TRUE(LockFile(a, 16, 2, 8, 0));  // a 64-bit offset
  EXPECT_FALSE(LockFile(b, 1000000001u, 0, 1000000000u, 0));  // the file lock
  EXPECT_FALSE(LockFile(b, 4294967295u, 0, 1, 0));
  EXPECT_FALSE(LockFile(b, 20, 2, 1, 0));
  EXPECT_TRUE(LockFile(b, 1000000006u, 0, 1, 0));
  EXPECT_EQ(std::filesystem::file_size(name), 10u);  // locking wrote nothing
  // Locks do not keep other handles from the data.
  char buf[10];
  u32 n = 0;
  EXPECT_TRUE(ReadFile(b, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 10u);
}

TEST_F(SharedFile, ClosingAHandleDropsItsLocks) {
  Handle a = open(RW, SRW), b = open(RW, SRW);
  ASSERT_TRUE(LockFile(a, 50, 0, 10, 0));
  ASSERT_TRUE(LockFile(a, 70, 0, 10, 0));
  close(a);
  EXPECT_TRUE(LockFile(b, 50, 0, 30, 0));
}

TEST_F(SharedFile, RangesThatCannotBeLocked) {
  Handle a = open(RW, SRW);
  EXPECT_FALSE(LockFile(a, 10, 0, 0, 0));  // empty
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LockFile(a, 0, 0x7FFF0000u, 1, 0));  // the sharing markers
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LockFile(a, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0));  // wraps around
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LockFile(0, 0, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace xbr::platform
