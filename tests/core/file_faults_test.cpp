// Tables, memos and indexes when the file calls fail: every operation either
// succeeds or raises the driver's error carrying the operating system's
// code, and the files stay usable afterwards.
//
// Each case runs one operation over and over on fresh files, the Nth call
// of one kind (open, read, write, lock, sync) failing in the Nth run, for
// every N the operation reaches.  After each run the fault is lifted and
// the files are checked: the table opens, an index opens or reports the
// corruption error (and is then built again), `xbr verify` finds the
// indexes exact (after a rebuild at most), every record written before the
// operation still reads back as it was, and an operation that reported no
// error did all it was asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "support/paths.h"
#include "table_fixture.h"

namespace xbr::test {
namespace {

using platform::FAULT_SHORT;
using platform::FileCall;

constexpr int kBase = 12;  // records written before the operation

std::string note_for(int i) { return "note " + std::to_string(i) + std::string(static_cast<size_t>(i * 53 % 700), 'x'); }
std::string name_for(int i) { return "N" + std::to_string(i % 5) + "-" + std::to_string(i); }

struct Fault {
  const char* label;
  FileCall call;
  bool sticky;
  u32 error;
};

// What the operation did, for the checks after it.
struct Effect {
  int appended = 0;      // records kBase + 1 ... kBase + appended hold name_for/note_for
  bool packed = false;   // records 2 and 5 were deleted before it and packed away
  bool built = false;    // c.ntx was built
};

class FileFaultTest : public TableTest {
 public:
  void SetUp() override {
    TableTest::SetUp();
    trap_errors();
  }
  void TearDown() override {
    platform::clear_file_faults();
    platform::count_file_calls(false);
    TableTest::TearDown();
  }

  void fresh_files() {
    attempt("DBCLOSEALL");
    for (const char* f : {"t.dbf", "t.dbt", "a.ntx", "b.ntx", "c.ntx"}) std::remove(path(f).c_str());
    create("t", {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}, {"NOTE", "M", 10, 0}});
    use("t", "", false, false, "DBFNTX");
    for (int i = 1; i <= kBase; ++i) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(name_for(i))).raised);
      ASSERT_FALSE(put("N", number(i)).raised);
      ASSERT_FALSE(put("NOTE", text(note_for(i))).raised);
    }
    ASSERT_FALSE(attempt("ORDCREATE", {text("a"), nil_item(), text("NAME")}).raised);
    ASSERT_FALSE(attempt("ORDCREATE", {text("b"), nil_item(), text("N"), nil_item(), logical_item(true)}).raised);
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  }

  // Opens the table and both indexes; any raised error is the outcome.
  Outcome open_all(bool shared) {
    Outcome o = attempt("DBUSEAREA", {logical_item(true), text("DBFNTX"), text("t"), nil_item(),
                                      logical_item(shared), logical_item(false)});
    if (o.raised) return o;
    for (const char* f : {"a", "b"}) {
      o = attempt("ORDLISTADD", {text(f)});
      if (o.raised) return o;
    }
    return o;
  }

  // Runs the steps until one raises; answers that one.
  Outcome steps(const std::vector<std::pair<const char*, std::vector<Item>>>& calls) {
    Outcome o;
    for (const auto& [name, args] : calls) {
      o = attempt(name, args);
      if (o.raised) return o;
    }
    return o;
  }

  // The operations under test; each opens what it needs itself, so that
  // opens and header reads fall inside the faults too.
  Outcome append_op(Effect* e) {
    Outcome o = open_all(true);
    if (o.raised) return o;
    for (int i = kBase + 1; i <= kBase + 3; ++i) {
      o = steps({{"DBAPPEND", {}},
                 {"FIELDPUT", {long_item(1), text(name_for(i))}},
                 {"FIELDPUT", {long_item(2), number(i)}},
                 {"FIELDPUT", {long_item(3), text(note_for(i))}},
                 {"DBRUNLOCK", {}}});
      if (o.raised) return o;
      e->appended = i - kBase;
    }
    return attempt("DBCOMMIT");
  }

  Outcome pack_op(Effect* e) {
    Outcome o = open_all(false);
    if (o.raised) return o;
    o = steps({{"__DBPACK", {}}, {"DBCOMMIT", {}}});
    if (!o.raised) e->packed = true;
    return o;
  }

  Outcome build_op(Effect* e) {
    Outcome o = open_all(false);
    if (o.raised) return o;
    o = attempt("ORDCREATE", {text("c"), nil_item(), text("NAME+STR(N)")});
    if (!o.raised) e->built = true;
    return o;
  }

  Outcome read_op(Effect*) {
    Outcome o = open_all(false);
    if (o.raised) return o;
    o = steps({{"ORDSETFOCUS", {text("A")}}, {"DBGOTOP", {}}});
    for (int k = 0; k < kBase && !o.raised; ++k) {
      Outcome n = attempt("FIELDGET", {long_item(2)});
      if (n.raised) return n;
      const int i = static_cast<int>(number_of(n.value));
      Outcome note = attempt("FIELDGET", {long_item(3)});
      if (note.raised) return note;
      // A read that reported nothing must have read the truth.  A read cut
      // short looks like the end of the file, where a memo text also ends.
      const std::string got = text_of(note.value);
      if (short_reads_) {
        EXPECT_EQ(got, note_for(i).substr(0, got.size())) << "record " << recno();
      } else {
        EXPECT_EQ(got, note_for(i)) << "record " << recno();
      }
      o = attempt("DBSKIP");
    }
    if (!o.raised) o = attempt("DBSEEK", {text(name_for(7))});
    return o;
  }

  using Op = Outcome (FileFaultTest::*)(Effect*);
  std::string dir_of_files() const { return path(""); }
  std::string last_verify_;
  bool short_reads_ = false;  // the fault of the sweep cuts reads short

  // Runs op once per reachable call of the fault's kind, failing that call.
  void sweep(Op op, const Fault& f, bool prepare_pack = false) {
    auto prepare = [&] {
      fresh_files();
      if (prepare_pack) {
        use("t", "", false, false, "DBFNTX");
        for (u32 r : {2u, 5u}) {
          attempt("DBGOTO", {long_item(static_cast<i32>(r))});
          attempt("DBDELETE");
        }
        attempt("DBCLOSEAREA");
      }
    };
    prepare();
    if (HasFatalFailure()) return;
    platform::count_file_calls(true);
    Effect clean;
    Outcome o = (this->*op)(&clean);
    const u64 reached = platform::file_calls(f.call);
    platform::count_file_calls(false);
    ASSERT_FALSE(o.raised) << "without a fault: " << o.error.gencode << "/" << o.error.subcode;
    attempt("DBCLOSEALL");
    for (u64 n = 1; n <= reached; n += reached > 80 ? reached / 80 : 1) {
      SCOPED_TRACE(std::string(f.label) + " at call " + std::to_string(n) + " of " + std::to_string(reached));
      prepare();
      if (HasFatalFailure()) return;
      Effect e;
      const u64 hits = platform::file_faults_hit();
      short_reads_ = f.call == FileCall::READ && f.error == FAULT_SHORT;
      platform::arm_file_fault({f.call, n, f.sticky, f.error});
      o = (this->*op)(&e);
      const bool hit = platform::file_faults_hit() != hits;
      // Closing under the fault may raise too; it must still let the files go.
      const Outcome closed = attempt("DBCLOSEALL");
      platform::clear_file_faults();
      if (o.raised) {
        EXPECT_TRUE(hit) << "an error without a fault: " << o.error.subsystem << " " << o.error.gencode << "/"
                         << o.error.subcode;
        // The OS code is the injected one; a full disk and a short transfer
        // are short counts with no code (file layer), and a lock refused is
        // the lock's own error.
        if (f.error != FAULT_SHORT && f.error != platform::ERROR_DISK_FULL && f.call != FileCall::LOCK &&
            o.error.gencode != 32) {
          EXPECT_EQ(o.error.oscode, f.error) << o.error.gencode << "/" << o.error.subcode;
        }
      }
      if (closed.raised) {
        EXPECT_TRUE(hit || o.raised) << "close raised " << closed.error.gencode;
      }
      check_files(e, o.raised, e, prepare_pack);
      if (HasFatalFailure()) return;
    }
  }

  // The files after a run: usable, sound after a rebuild at most, and
  // holding what was there before plus what the run reported done.
  void check_files(const Effect& done, bool raised, const Effect& partial, bool may_repeat) {
    reopen(true);
    if (HasFatalFailure()) return;
    const Outcome shut = attempt("DBCLOSEALL");
    ASSERT_FALSE(shut.raised) << "closing a sound table: " << shut.error.gencode << "/" << shut.error.subcode;
    ASSERT_EQ(attempt("USED").value.v.u, 0u);
    if (!verified()) {
      reopen(false);
      const Outcome re = attempt("DBREINDEX");
      ASSERT_FALSE(re.raised) << re.error.subsystem << " " << re.error.gencode << "/" << re.error.subcode;
      attempt("DBCLOSEALL");
      ASSERT_TRUE(verified()) << "still unsound after DBREINDEX: " << last_verify_;
    }
    reopen(false);
    if (HasFatalFailure()) return;
    const u32 count = static_cast<u32>(number_of(attempt("LASTREC").value));
    attempt("ORDSETFOCUS", {long_item(0)});
    std::vector<int> seen;
    int torn = 0;
    for (u32 r = 1; r <= count; ++r) {
      attempt("DBGOTO", {long_item(static_cast<i32>(r))});
      const int i = static_cast<int>(number_of(get("N")));
      if (i == 0) continue;  // an append cut short: a blank record
      const bool whole = text_of(get("NAME")) == name_for(i) + std::string(10 - name_for(i).size(), ' ');
      // A pack moves records down in place: the one whose write was cut
      // short is half the new record, half the old one.
      if (!whole && may_repeat && raised && ++torn == 1) continue;
      seen.push_back(i);
      EXPECT_TRUE(whole) << "record " << r << " " << text_of(get("NAME")) << " with N " << i;
      const Outcome note = attempt("FIELDGET", {long_item(3)});
      // A memo whose write failed leaves its field as it was: empty in a
      // record being appended.
      if (!(raised && i > kBase && text_of(note.value).empty())) {
        EXPECT_EQ(text_of(note.value), note_for(i)) << "record " << r;
      }
    }
    if (!raised) {
      // Everything the operation was asked to do, exactly.
      std::vector<int> want;
      for (int i = 1; i <= kBase; ++i)
        if (!done.packed || (i != 2 && i != 5)) want.push_back(i);
      for (int i = kBase + 1; i <= kBase + done.appended; ++i) want.push_back(i);
      EXPECT_EQ(seen, want);
    } else {
      // Nothing that was there is lost (the deleted records 2 and 5 may be
      // packed away); what the operation reported appended is there; nothing
      // else appears.  A pack cut short has moved some records down over
      // the deleted ones, so those may be there twice: it is done in place.
      std::set<int> uniq(seen.begin(), seen.end());
      for (int i = 1; i <= kBase; ++i)
        if (i != 2 && i != 5) {
          EXPECT_TRUE(uniq.count(i)) << "record of " << i << " lost";
        }
      for (int i = kBase + 1; i <= kBase + partial.appended; ++i)
        EXPECT_TRUE(uniq.count(i)) << "appended " << i << " lost";
      for (int i : uniq) {
        EXPECT_TRUE(i >= 1 && i <= kBase + partial.appended + 1) << "record of " << i;
      }
      if (!may_repeat) {
        EXPECT_EQ(uniq.size(), seen.size()) << ::testing::PrintToString(seen);
      }
    }
    attempt("DBCLOSEALL");
  }

  // Opens the table and both indexes exclusively: the table must open; an
  // index may instead report the corruption error, and is then built anew
  // (only when repair is asked).
  void reopen(bool repair) {
    Outcome o = attempt("DBUSEAREA", {logical_item(true), text("DBFNTX"), text("t"), nil_item(),
                                      logical_item(false), logical_item(false)});
    ASSERT_FALSE(o.raised) << "the table does not open: " << o.error.gencode << "/" << o.error.subcode;
    for (const char* f : {"a", "b"}) {
      o = attempt("ORDLISTADD", {text(f)});
      if (!o.raised) continue;
      ASSERT_TRUE(repair) << f << ".ntx does not open after a repair";
      ASSERT_EQ(o.error.gencode, 32) << f << ".ntx: " << o.error.subcode;
      o = attempt("ORDCREATE", {text(f), nil_item(), text(f[0] == 'a' ? "NAME" : "N"), nil_item(),
                                logical_item(f[0] == 'b')});
      ASSERT_FALSE(o.raised) << f << ".ntx cannot be built again: " << o.error.gencode << "/" << o.error.subcode;
      attempt("ORDLISTCLEAR");
      ASSERT_FALSE(attempt("ORDLISTADD", {text("a")}).raised);
      if (f[0] == 'b') {
        ASSERT_FALSE(attempt("ORDLISTADD", {text("b")}).raised);
      }
    }
  }

  // `xbr verify` over the closed files.
  bool verified() {
    const RunResult r = run_program(xbr_binary(), {"verify", "t.dbf", "a.ntx", "b.ntx"}, dir_of_files());
    last_verify_ = r.out + r.err;
    if (r.exit_code == 0) return true;
    if (r.exit_code != 1) return false;
    // A stale header alone (records beyond its count, or a record cut short
    // at the end) is what an append stopped half-way leaves; the indexes
    // must still be exact.
    for (size_t at = 0; at < r.out.size();) {
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      if (!line.empty() && line.find(": ok (") == std::string::npos &&
          line.find("disagrees with the header") == std::string::npos)
        return false;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return true;
  }
};

const Fault kWriteFaults[] = {
    {"disk full", FileCall::WRITE, true, platform::ERROR_DISK_FULL},
    {"write EIO", FileCall::WRITE, false, platform::ERROR_GEN_FAILURE},
    {"short write", FileCall::WRITE, false, FAULT_SHORT},
    {"open EACCES", FileCall::OPEN, false, platform::ERROR_ACCESS_DENIED},
    {"sync EIO", FileCall::SYNC, false, platform::ERROR_GEN_FAILURE},
};
const Fault kReadFaults[] = {
    {"read EIO", FileCall::READ, false, platform::ERROR_GEN_FAILURE},
    {"short read", FileCall::READ, false, FAULT_SHORT},
    {"open EMFILE", FileCall::OPEN, false, platform::ERROR_TOO_MANY_OPEN_FILES},
};

TEST_F(FileFaultTest, AppendsWithMemosToASharedTable) {
  for (const Fault& f : kWriteFaults) sweep(&FileFaultTest::append_op, f);
  sweep(&FileFaultTest::append_op, {"lock refused", FileCall::LOCK, false, platform::ERROR_LOCK_VIOLATION});
}

TEST_F(FileFaultTest, PackWithTwoIndexes) {
  for (const Fault& f : kWriteFaults) sweep(&FileFaultTest::pack_op, f, true);
}

TEST_F(FileFaultTest, IndexBuild) {
  for (const Fault& f : kWriteFaults) sweep(&FileFaultTest::build_op, f);
}

TEST_F(FileFaultTest, ReadsOfRecordsMemosAndPages) {
  for (const Fault& f : kReadFaults) sweep(&FileFaultTest::read_op, f);
}

// DBCOMMIT syncs every file it wrote to disk: a sync the system refuses is
// the write error with the system's code, and the commit can be made again.
TEST_F(FileFaultTest, ACommitSyncsAndReportsASyncThatFails) {
  fresh_files();
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    ASSERT_FALSE(open_all(shared).raised);
    ASSERT_FALSE(steps({{"DBAPPEND", {}}, {"FIELDPUT", {long_item(1), text("X")}},
                        {"FIELDPUT", {long_item(3), text("memo")}}})
                     .raised);
    platform::count_file_calls(true);
    platform::arm_file_fault({FileCall::SYNC, 1, false, platform::ERROR_GEN_FAILURE});
    Outcome o = attempt("DBCOMMIT");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.gencode, 24);
    EXPECT_EQ(o.error.subcode, 1011);
    EXPECT_EQ(o.error.oscode, platform::ERROR_GEN_FAILURE);
    o = attempt("DBCOMMIT");
    EXPECT_FALSE(o.raised) << o.error.gencode << "/" << o.error.subcode;
    // The table, its memo file and both indexes were synced.
    EXPECT_GE(platform::file_calls(FileCall::SYNC), 4u);
    platform::count_file_calls(false);
    attempt("DBCLOSEALL");
  }
}

// A memo rewritten in place goes to the file in one write, text and end
// marks together: a process killed between two writes would leave the
// committed text without its end, running on into the blocks after it.
TEST_F(FileFaultTest, AMemoRewrittenInPlaceIsOneWrite) {
  fresh_files();
  use("t", "", false, false, "DBF");
  attempt("DBCACHE", {long_item(0)});
  attempt("DBGOTO", {long_item(3)});
  platform::count_file_calls(true);
  ASSERT_FALSE(put("NOTE", text("short again")).raised);
  EXPECT_EQ(platform::file_calls(FileCall::WRITE), 1u);
  platform::count_file_calls(false);
  // And a write that fails leaves the old text whole.
  platform::arm_file_fault({FileCall::WRITE, 1, false, platform::ERROR_GEN_FAILURE});
  Outcome o = put("NOTE", text("not written"));
  platform::clear_file_faults();
  EXPECT_TRUE(o.raised);
  attempt("DBGOTO", {long_item(3)});
  EXPECT_EQ(text_of(get("NOTE")), "short again");
  attempt("DBCLOSEALL");
}

// The plans given as text, as XBR_FAULT gives them.
TEST(FileFaultPlans, TextFormsAreParsedOrRefused) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"write:37:ENOSPC", true}, {"read:1+:EIO", true},   {"open:2:EACCES,lock:1:EAGAIN", true},
                        {"sync:3:5", true},        {"write:4:SHORT", true}, {"write:0:EIO", false},
                        {"seek:1:EIO", false},     {"write:x:EIO", false},  {"write:1:ENOPE", false},
                        {"write:1", false},        {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::arm_file_faults_from_text(c.text), c.ok) << c.text;
    platform::clear_file_faults();
  }
  // From the second write on the disk is full: what would grow the file is
  // refused with 112, what lands inside it is still written.
  char name[] = "/tmp/xbr-fault-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const platform::Handle h = platform::CreateFileA(name, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                                                   platform::OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::arm_file_faults_from_text("write:2+:ENOSPC"));
  u32 written = 0;
  EXPECT_TRUE(platform::WriteFile(h, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(platform::WriteFile(h, "abcd", 4, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DISK_FULL);
  }
  platform::OVERLAPPED at{2, 0};
  EXPECT_FALSE(platform::WriteFile(h, "wxyz", 4, &written, &at));
  EXPECT_EQ(written, 2u);  // the part inside the file
  at.Offset = 0;
  EXPECT_TRUE(platform::WriteFile(h, "ab", 2, &written, &at));
  // A short write reports success with half the bytes.
  platform::clear_file_faults();
  ASSERT_TRUE(platform::arm_file_faults_from_text("write:1:SHORT"));
  EXPECT_TRUE(platform::WriteFile(h, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(platform::WriteFile(h, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  platform::clear_file_faults();
  platform::CloseHandle(h);
  std::remove(name);
}

}  // namespace
}  // namespace xbr::test
