// Sharing modes and byte-range locks between two processes.  The second
// process is a fork of the test; the two take turns over a pair of pipes.
// Nothing is opened before the fork, so each side's handles are its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "support/paths.h"

namespace xbr::platform {
namespace {

constexpr u32 RW = GENERIC_READ | GENERIC_WRITE;
constexpr u32 SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One end of the conversation: a byte means "your turn".
struct Turns {
  int in = -1, out = -1;
  void pass(u8 note = 0) const {
    if (write(out, &note, 1) != 1) _exit(90);
  }
  u8 wait() const {
    u8 note = 0xFF;
    if (read(in, &note, 1) != 1) return 0xFF;
    return note;
  }
};

// Runs child(turns) in a forked process; its result is the exit code.
class Peer {
 public:
  explicit Peer(const std::function<int(const Turns&)>& child) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      _exit(child(Turns{down[0], up[1]}));
    }
    ::close(down[0]);
    ::close(up[1]);
    turns_ = Turns{up[0], down[1]};
  }
  const Turns& turns() const { return turns_; }
  // The child's exit code (-1 when it died otherwise).
  int finish() {
    ::close(turns_.out);
    int status = 0;
    waitpid(pid_, &status, 0);
    ::close(turns_.in);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  Turns turns_;
};

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = xbr::test::make_temp_dir("procs");
    name = dir + "/table.dbf";
    xbr::test::write_file(name, "0123456789");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  Handle open(u32 access, u32 share) const {
    return CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, 0);
  }
  std::string dir, name;
};

TEST_F(TwoProcesses, OpenWithoutReadSharingRefusesTheOthersReader) {
  Peer peer([&](const Turns& t) {
    Handle h = open(RW, FILE_SHARE_WRITE);  // the driver's exclusive table open
    if (h == INVALID_HANDLE_VALUE) return 10;
    t.pass();
    t.wait();
    CloseHandle(h);
    t.pass();
    t.wait();
    return 0;
  });
  ASSERT_EQ(peer.turns().wait(), 0);
  EXPECT_EQ(open(GENERIC_READ, SRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(open(RW, SRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Write sharing was left on: a write-only open gets in.
  Handle w = open(GENERIC_WRITE, SRW);
  EXPECT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
  peer.turns().pass();
  ASSERT_EQ(peer.turns().wait(), 0);
  Handle r = open(GENERIC_READ, SRW);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);
  peer.turns().pass();
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(TwoProcesses, OpenWithoutSharingRefusesEvenAWriteOnlyOpen) {
  Peer peer([&](const Turns& t) {
    Handle h = open(RW, 0);
    if (h == INVALID_HANDLE_VALUE) return 10;
    t.pass();
    t.wait();
    return 0;  // ending the process closes the handle
  });
  ASSERT_EQ(peer.turns().wait(), 0);
  EXPECT_EQ(open(GENERIC_WRITE, SRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  peer.turns().pass();
  EXPECT_EQ(peer.finish(), 0);
  Handle w = open(GENERIC_WRITE, SRW);
  EXPECT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
}

TEST_F(TwoProcesses, ReaderInTheOtherProcessRefusesAnOpenWithoutReadSharing) {
  Peer peer([&](const Turns& t) {
    Handle h = open(GENERIC_READ, SRW);
    if (h == INVALID_HANDLE_VALUE) return 10;
    t.pass();
    t.wait();
    return 0;
  });
  ASSERT_EQ(peer.turns().wait(), 0);
  EXPECT_EQ(open(RW, FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  Handle shared = open(RW, SRW);
  EXPECT_NE(shared, INVALID_HANDLE_VALUE);
  CloseHandle(shared);
  peer.turns().pass();
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(TwoProcesses, LockHeldByTheOtherProcessFailsUntilReleased) {
  // The other process holds the lock of record 5 of a shared table.
  constexpr u32 kRecord5 = 1000000005u;
  Peer peer([&](const Turns& t) {
    Handle h = open(RW, SRW);
    if (h == INVALID_HANDLE_VALUE || !LockFile(h, kRecord5, 0, 1, 0)) return 10;
    t.pass();
    t.wait();
    if (!UnlockFile(h, kRecord5, 0, 1, 0)) return 11;
    t.pass();
    t.wait();
    if (!LockFile(h, kRecord5, 0, 1, 0)) return 12;
    t.pass();
    t.wait();
    CloseHandle(h);  // closing drops the lock
    t.pass();
    t.wait();
    return 0;
  });
  Handle h = open(RW, SRW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(peer.turns().wait(), 0);
  struct Case {
    u32 offset, length;
    bool granted;
  };
  const Case while_held[] = {
      {kRecord5, 1, false},
      {1000000001u, 1000000000u, false},  // the file lock covers every record
      {1000000006u, 1, true},             // another record
      {1000000000u, 1, true},             // the header lock
  };
  for (const Case& c : while_held) {
    bool got = LockFile(h, c.offset, 0, c.length, 0);
    EXPECT_EQ(got, c.granted) << c.offset;
    if (got) {
      UnlockFile(h, c.offset, 0, c.length, 0);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    }
  }
  peer.turns().pass();
  ASSERT_EQ(peer.turns().wait(), 0);
  ASSERT_TRUE(LockFile(h, kRecord5, 0, 1, 0));  // released by the other process
  ASSERT_TRUE(UnlockFile(h, kRecord5, 0, 1, 0));
  peer.turns().pass();
  ASSERT_EQ(peer.turns().wait(), 0);
  EXPECT_FALSE(LockFile(h, kRecord5, 0, 1, 0));  // taken again
  peer.turns().pass();
  ASSERT_EQ(peer.turns().wait(), 0);
  EXPECT_TRUE(LockFile(h, kRecord5, 0, 1, 0));  // its handle was closed
  peer.turns().pass();
  EXPECT_EQ(peer.finish(), 0);
  CloseHandle(h);
}

// A user who may only read the file gets a read-only descriptor; its handle
// still announces its sharing and its locks still exclude the others.
TEST_F(TwoProcesses, HandleOnAFileTheUserMayOnlyReadStillTakesPart) {
  chmod(dir.c_str(), 0755);
  chmod(name.c_str(), 0644);
  Peer peer([&](const Turns& t) {
    if (geteuid() == 0 && setuid(65534) != 0) return 9;  // become an ordinary user
    Handle h = open(GENERIC_READ, SRW);
    if (h == INVALID_HANDLE_VALUE) return 10;
    if (!LockFile(h, 500, 0, 1, 0)) return 11;
    t.pass();
    t.wait();
    return 0;
  });
  ASSERT_EQ(peer.turns().wait(), 0);
  Handle h = open(RW, SRW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LockFile(h, 500, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(open(RW, FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);  // the other one reads
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  peer.turns().pass();
  EXPECT_EQ(peer.finish(), 0);
  EXPECT_TRUE(LockFile(h, 500, 0, 1, 0));
  CloseHandle(h);
}

// Several processes race to open the file without sharing: the check and the
// announcement are one step, so exactly one of them wins each round.
TEST_F(TwoProcesses, RacingExclusiveOpensLetExactlyOneIn) {
  constexpr int kRacers = 4;
  for (int round = 0; round < 20; ++round) {
    int start[2], hold[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(results), 0);
    pid_t pids[kRacers];
    for (int i = 0; i < kRacers; ++i) {
      pids[i] = fork();
      if (pids[i] == 0) {
        ::close(start[1]);
        ::close(hold[1]);
        ::close(results[0]);
        char go;
        if (read(start[0], &go, 1) != 0) _exit(10);  // wait for the start pipe to close
        Handle h = open(RW, 0);
        char outcome = h != INVALID_HANDLE_VALUE ? 'y' : GetLastError() == 32 ? 'n' : '?';
        if (write(results[1], &outcome, 1) != 1) _exit(11);
        ::close(results[1]);
        // Hold the handle until every racer has tried (the hold pipe closes).
        if (read(hold[0], &go, 1) != 0) _exit(12);
        _exit(0);
      }
    }
    ::close(results[1]);
    ::close(start[0]);
    ::close(hold[0]);
    ::close(start[1]);  // go
    int winners = 0, losers = 0;
    char outcome;
    for (int i = 0; i < kRacers && read(results[0], &outcome, 1) == 1; ++i) {
      winners += outcome == 'y';
      losers += outcome == 'n';
    }
    ::close(results[0]);
    ::close(hold[1]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    EXPECT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(losers, kRacers - 1) << "round " << round;
  }
}

}  // namespace
}  // namespace xbr::platform
