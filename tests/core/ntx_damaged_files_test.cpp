// Damaged NTX indexes: a file the driver built, then spoiled byte by byte
// in its header, its pages or its free list, or cut short.  Each damaged
// file is opened with ORDLISTADD and used the ways a program uses an index:
// top, a walk forward and one backward, seeks, the key count, and appends
// and a key change that make the tree split.  A damage is refused at open
// with the corruption error (DBFNTX 32/1012), or met as that error when a
// damaged page is reached, or does not matter to what is asked; never a
// crash, a hang, a walk that does not end, or an answer the test can see to
// be wrong (more keys than records, a record twice, keys out of order,
// readings that disagree, a seek landing on another key).
//
// A key whose type changes from record to record is refused by the build
// and by key maintenance with the data type error (33/1020), and the index
// is left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/national.h"
#include "rdd/ntx/ntx_area.h"
#include "table_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// The table: NAME C 60 and N N 6, 300 records.  A key of 60 bytes puts 12
// keys in a page, so the index has three levels: root, middle pages and
// leaves, each leaf full.
constexpr u32 kRecords = 300;
constexpr u32 kKeySize = 60;
constexpr u32 kMaximum = 12;
constexpr u32 kPage = 1024;
// Appended by the maintenance step, all with one key: the leaf it lands in
// splits again and again.
constexpr u32 kAppends = 20;

u16 get16(const std::string& s, size_t at) {
  return static_cast<u16>(static_cast<u8>(s[at]) | (static_cast<u8>(s[at + 1]) << 8));
}
u32 get32(const std::string& s, size_t at) {
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<u8>(s[at + i]);
  return v;
}
void set16(std::string& s, size_t at, u32 v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void set32(std::string& s, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Page fields of the page at offset p.
u32 slot_at(u32 p, u32 i) { return p + 2 + 2 * i; }
u32 item_at(const std::string& f, u32 p, u32 i) { return p + get16(f, slot_at(p, i)); }
u32 child_of(const std::string& f, u32 p, u32 i) { return get32(f, item_at(f, p, i)); }
u16 count_of(const std::string& f, u32 p) { return get16(f, p); }

// A free page: a fresh slot table, the link to the next free page in the
// child of item 0.
std::string free_page(u32 next) {
  std::string p(kPage, '\0');
  const u32 first = 2 * kMaximum + 4;
  for (u32 i = 0; i <= kMaximum; ++i) set16(p, 2 + 2 * i, first + i * (kKeySize + 8));
  set32(p, first, next);
  return p;
}

// Where things are in the index the driver built.
struct Layout {
  u32 size;   // the file's size, a multiple of the page
  u32 root;
  u32 middle;  // child 0 of the root
  u32 leaf;    // child 0 of middle
};

std::string names_of(u32 r) {
  static const std::vector<std::string> names = [] {
    std::mt19937 rng(17);
    std::vector<std::string> out;
    for (u32 i = 0; i < kRecords; ++i) {
      std::string s;
      for (int j = 0; j < 6; ++j) s += static_cast<char>('A' + rng() % 8);
      out.push_back(s);
    }
    return out;
  }();
  return names[r - 1];
}

std::string padded(std::string s) {
  s.resize(kKeySize, ' ');
  return s;
}

int collated(const std::string& a, const std::string& b) {
  return CompareCollated(reinterpret_cast<const u8*>(a.data()), reinterpret_cast<const u8*>(b.data()),
                         static_cast<u32>(a.size()), static_cast<u32>(b.size()));
}

struct Damage {
  const char* name;
  std::function<void(std::string& ntx, const Layout& at)> damage;
  // What the steps came to: "open !32/1012", or one word per step after
  // the open (see NtxDamageTest::use_index).
  const char* expected;
};

class NtxDamageTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    trap_errors();
    create("t", {{"NAME", "C", 60, 0}, {"N", "N", 6, 0}});
    use("t", "", false, false, "DBFNTX");
    for (u32 r = 1; r <= kRecords; ++r) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(names_of(r))).raised);
      ASSERT_FALSE(put("N", number(r)).raised);
    }
    const Outcome built = attempt("ORDCREATE", {text("byname"), nil_item(), text("NAME")});
    ASSERT_FALSE(built.raised) << built.error.gencode << "/" << built.error.subcode;
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
    table_ = bytes_of("t.dbf");
    index_ = bytes_of("byname.ntx");
    at_.size = static_cast<u32>(index_.size());
    at_.root = get32(index_, 4);
    at_.middle = child_of(index_, at_.root, 0);
    at_.leaf = child_of(index_, at_.middle, 0);
  }

  // A call's error as "!32/1012" ("!SUBSYSTEM 32/1012" when not the
  // driver's), or "" when it raised none.  Every error is remembered.
  std::string error_text(const Outcome& o) {
    if (!o.raised) return "";
    std::string t = "!";
    if (o.error.subsystem != "DBFNTX") t += o.error.subsystem + " ";
    t += std::to_string(o.error.gencode) + "/" + std::to_string(o.error.subcode);
    errors_.push_back(t);
    return t;
  }

  u32 lastrec() { return static_cast<u32>(number_of(attempt("LASTREC").value)); }

  std::string name() {
    Item v = get("NAME");
    return std::string(string_text(v), v.length());
  }

  // A walk from the top (or the bottom) to the end: "fwd 300", an error,
  // or "endless".  A walk that ends must hold each record at most once, no
  // more than the table has, in key order.
  std::string walk(bool forward, u32* keys) {
    *keys = 0;
    const std::string start = error_text(attempt(forward ? "DBGOTOP" : "DBGOBOTTOM"));
    const char* label = forward ? "fwd " : "back ";
    if (!start.empty()) return label + start;
    const u32 limit = lastrec() + 5;
    std::set<u32> seen;
    std::string previous;
    for (u32 steps = 0; !(forward ? eof() : bof()); ++steps) {
      if (steps > limit) {
        ADD_FAILURE() << "a walk " << label << "that does not end";
        return std::string(label) + "endless";
      }
      const std::string now = name();
      if (!seen.insert(recno()).second) {
        ADD_FAILURE() << "a walk " << label << "visits record " << recno() << " twice";
        return std::string(label) + "twice";
      }
      if (!previous.empty() && (forward ? collated(previous, now) > 0 : collated(previous, now) < 0)) {
        ADD_FAILURE() << "a walk " << label << "with keys out of order: " << previous << " then " << now;
        return std::string(label) + "out of order";
      }
      previous = now;
      const std::string moved = error_text(attempt("DBSKIP", {long_item(forward ? 1 : -1)}));
      if (!moved.empty()) return label + moved;
    }
    EXPECT_LE(seen.size(), lastrec());
    *keys = static_cast<u32>(seen.size());
    return label + std::to_string(seen.size());
  }

  // ORDKEYCOUNT(): "count 300" or an error.
  std::string count(u32* keys) {
    *keys = 0;
    const Outcome o = attempt("ORDKEYCOUNT");
    if (o.raised) return "count " + error_text(o);
    *keys = static_cast<u32>(number_of(o.value));
    EXPECT_LE(*keys, lastrec()) << "more keys than records";
    return "count " + std::to_string(*keys);
  }

  // Seeks of three names that are in the table: "seek TTT", one letter a
  // seek (or its error).  A seek that finds lands on a record of that name.
  std::string seeks() {
    std::string out = "seek ";
    for (u32 r : {1u, 150u, kRecords}) {
      const std::string key = names_of(r);
      const Outcome o = attempt("DBSEEK", {text(key)});
      if (o.raised) return out + (out.size() > 5 ? " " : "") + error_text(o);
      const bool found = o.value.type == T_LOGICAL && o.value.v.u;
      if (found) {
        EXPECT_EQ(name(), padded(key)) << "a seek of " << key << " found another key";
      }
      out += found ? "T" : "F";
    }
    return out;
  }

  // Appends and a key change, each written at once: "maintain" or the first
  // error.
  std::string maintain() {
    for (u32 i = 0; i < kAppends; ++i) {
      for (const std::string& e : {error_text(attempt("DBAPPEND")), error_text(put("NAME", text("DDDD"))),
                                   error_text(attempt("DBCOMMIT"))})
        if (!e.empty()) return "maintain " + e;
    }
    for (const std::string& e : {error_text(attempt("DBGOTO", {long_item(7)})),
                                 error_text(put("NAME", text("AAAA"))), error_text(attempt("DBCOMMIT"))})
      if (!e.empty()) return "maintain " + e;
    return "maintain";
  }

  // Opens the table and the damaged index and uses it; answers the steps'
  // outcomes in one line.
  std::string use_index(const std::string& bytes) {
    write_bytes("t.dbf", table_);
    write_bytes("byname.ntx", bytes);
    use("t", "", false, false, "DBFNTX");
    std::string line;
    const std::string opened = error_text(attempt("ORDLISTADD", {text("byname")}));
    const bool kept = ntx(wa())->orderCount == 1;
    if (!opened.empty()) {
      // The header is checked before anything stays open; a damaged page
      // is met by the move to the top that ends the open, with the index
      // open.
      line = "open " + opened + (kept ? " kept, " : "");
    }
    if (kept) {
      u32 forward = 0, backward = 0, keys = 0;
      line += walk(true, &forward) + ", " + walk(false, &backward) + ", " + seeks() + ", " + count(&keys);
      const bool whole = line == "fwd 300, back 300, seek TTT, count 300";
      line += ", " + maintain();
      u32 after = 0, after_keys = 0;
      line += ", " + walk(true, &after) + ", " + count(&after_keys);
      // An index that read whole and took every change holds every record.
      if (whole && line.find('!') == std::string::npos) {
        EXPECT_EQ(after, kRecords + kAppends);
        EXPECT_EQ(after_keys, kRecords + kAppends);
      }
      // A change that failed loses no key the index had: at most record
      // 7's, whose key was being changed.
      if (whole && after) {
        EXPECT_GE(after, kRecords - 1) << "keys lost";
      }
      // Readings that both ended agree with each other and the count.
      if (forward && backward) {
        EXPECT_EQ(forward, backward);
      }
      if (forward && keys) {
        EXPECT_EQ(forward, keys);
      }
    }
    const std::string closed = error_text(attempt("DBCLOSEAREA"));
    if (!closed.empty()) line += ", close " + closed;
    // Closed even when the last change could not be written.
    const Item used = attempt("USED").value;
    EXPECT_TRUE(used.type == T_LOGICAL && !used.v.u) << "the table is still open";
    return line;
  }

  void run_cases(const std::vector<Damage>& cases) {
    for (const Damage& c : cases) {
      SCOPED_TRACE(c.name);
      std::string ntx = index_;
      c.damage(ntx, at_);
      errors_.clear();
      const std::string first = use_index(ntx);
      EXPECT_EQ(first, c.expected);
      // Every error is the corruption error, the error of a plain index
      // found without a record's key (32/1210), or the data type error of
      // a FOR condition that is not logical.
      for (const std::string& e : errors_) EXPECT_TRUE(e == "!32/1012" || e == "!32/1210" || e == "!33/1020") << e;
      // Again from the same bytes: the same outcome.
      EXPECT_EQ(use_index(ntx), first);
    }
  }

  std::string table_, index_;
  Layout at_{};
  std::vector<std::string> errors_;
};

constexpr const char* kWhole =
    "fwd 300, back 300, seek TTT, count 300, maintain, fwd 320, count 320";
constexpr const char* kRefused = "open !32/1012";
// A page that every use reads is damaged: the open's move to the top finds
// it, and every use after it.
constexpr const char* kKeptBroken =
    "open !32/1012 kept, fwd !32/1012, back !32/1012, seek !32/1012, count !32/1012, maintain !32/1012, "
    "fwd !32/1012, count !32/1012, close !32/1012";

TEST_F(NtxDamageTest, TheBuiltIndexHasThreeLevelsAndWorksWhole) {
  ASSERT_EQ(get16(index_, 14), kKeySize);
  ASSERT_EQ(get16(index_, 18), kMaximum);
  ASSERT_NE(at_.middle, 0u);
  ASSERT_NE(at_.leaf, 0u);
  EXPECT_EQ(child_of(index_, at_.leaf, 0), 0u);
  EXPECT_EQ(count_of(index_, at_.leaf), kMaximum);
  run_cases({{"as built", [](std::string&, const Layout&) {}, kWhole}});
}

// Headers that cannot be trusted are refused at once.
TEST_F(NtxDamageTest, HeadersThatCannotBeTrustedAreRefused) {
  const std::string unterminated(256, 'A');
  run_cases({
      {"signature 0", [](std::string& f, const Layout&) { set16(f, 0, 0); }, kRefused},
      {"signature with an unknown bit", [](std::string& f, const Layout&) { set16(f, 0, 0x0046); }, kRefused},
      {"key size 0",
       [](std::string& f, const Layout&) {
         set16(f, 14, 0);
         set16(f, 12, 8);
       },
       kRefused},
      {"key size 257",
       [](std::string& f, const Layout&) {
         set16(f, 14, 257);
         set16(f, 12, 265);
       },
       kRefused},
      {"item size one more than key size + 8", [](std::string& f, const Layout&) { set16(f, 12, kKeySize + 9); },
       kRefused},
      {"maximum 14: the items overflow the page", [](std::string& f, const Layout&) { set16(f, 18, 14); },
       kRefused},
      {"half 0", [](std::string& f, const Layout&) { set16(f, 20, 0); }, kRefused},
      {"root one page past the file", [](std::string& f, const Layout& at) { set32(f, 4, at.size); }, kRefused},
      {"root off a page boundary", [](std::string& f, const Layout& at) { set32(f, 4, at.root + 1); }, kRefused},
      {"root the header page", [](std::string& f, const Layout&) { set32(f, 4, 0); }, kRefused},
      {"free head past the file", [](std::string& f, const Layout& at) { set32(f, 8, at.size); }, kRefused},
      {"free head off a page boundary", [](std::string& f, const Layout& at) { set32(f, 8, at.leaf + 8); },
       kRefused},
      {"key text unterminated", [&](std::string& f, const Layout&) { f.replace(22, 256, unterminated); },
       kRefused},
      {"key text empty", [](std::string& f, const Layout&) { f[22] = 0; }, kRefused},
      {"key text that does not compile",
       [](std::string& f, const Layout&) { f.replace(22, 10, std::string("NAME +* (\0", 10)); }, kRefused},
      {"key of a date in a key of 60", [](std::string& f, const Layout&) { f.replace(22, 7, std::string("DATE()\0", 7)); },
       kRefused},
      {"FOR text that does not compile",
       [](std::string& f, const Layout&) {
         set16(f, 0, 0x0007);
         f.replace(282, 5, std::string("N > \0", 5));
       },
       kRefused},
      {"FOR text unterminated",
       [&](std::string& f, const Layout&) {
         set16(f, 0, 0x0007);
         f.replace(282, 256, unterminated);
       },
       kRefused},
      {"empty file", [](std::string& f, const Layout&) { f.clear(); }, kRefused},
      {"cut inside the header", [](std::string& f, const Layout&) { f.resize(300); }, kRefused},
      {"the header page alone", [](std::string& f, const Layout&) { f.resize(kPage); }, kRefused},
      {"cut in the middle of the last page", [](std::string& f, const Layout& at) { f.resize(at.size - 512); },
       kRefused},
      {"last byte missing", [](std::string& f, const Layout& at) { f.resize(at.size - 1); }, kRefused},
  });
}

// A header that passes but describes something other than the pages, and
// a FOR condition that compiles but is not logical.  Once a changed record
// cannot be written, every later move tries again and fails the same way.
TEST_F(NtxDamageTest, HeadersThatDisagreeWithThePagesAreMetAsTheyMatter) {
  run_cases({
      // One more key a page moves the slot table over the first item.
      {"maximum 13, one more than the pages have", [](std::string& f, const Layout&) { set16(f, 18, 13); },
       kKeptBroken},
      // Evaluated only when a record is written.
      {"FOR condition that is not logical",
       [](std::string& f, const Layout&) {
         set16(f, 0, 0x0007);
         f.replace(282, 2, std::string("N\0", 2));
       },
       "fwd 300, back 300, seek TTT, count 300, maintain !33/1020, fwd !33/1020, count !33/1020, close !33/1020"},
  });
}

// Damaged tree pages: every page is checked as it is read, and a page met
// again on the way down from the root is a loop.  A page the open's move to
// the top reads leaves the index open, refusing each use that reaches it.
TEST_F(NtxDamageTest, DamagedPagesAreTheCorruptionError) {
  // The leftmost leaf is damaged: seeks of keys elsewhere still work, and
  // the appends never write the hot record.
  const char* const kLeftLeaf =
      "open !32/1012 kept, fwd !32/1012, back !32/1012, seek TTT, count !32/1012, maintain !32/1012, "
      "fwd !32/1012, count !32/1012";
  // The leftmost middle page is damaged: the seek of record 300's name
  // passes through it.
  const char* const kLeftMiddle =
      "open !32/1012 kept, fwd !32/1012, back !32/1012, seek TT !32/1012, count !32/1012, maintain !32/1012, "
      "fwd !32/1012, count !32/1012, close !32/1012";
  run_cases({
      {"root count above the maximum", [](std::string& f, const Layout& at) { set16(f, at.root, kMaximum + 1); },
       kKeptBroken},
      {"leaf count 0xFFFF", [](std::string& f, const Layout& at) { set16(f, at.leaf, 0xFFFF); }, kLeftLeaf},
      {"root slot past the end of the page",
       [](std::string& f, const Layout& at) { set16(f, slot_at(at.root, 0), kPage - 4); }, kKeptBroken},
      {"leaf slot inside the slot table", [](std::string& f, const Layout& at) { set16(f, slot_at(at.leaf, 0), 2); },
       kLeftLeaf},
      {"two leaf slots naming one item",
       [](std::string& f, const Layout& at) { set16(f, slot_at(at.leaf, 1), get16(f, slot_at(at.leaf, 0))); },
       kLeftLeaf},
      {"middle child past the file",
       [](std::string& f, const Layout& at) { set32(f, item_at(f, at.middle, 0), at.size); }, kLeftMiddle},
      {"middle child off a page boundary",
       [](std::string& f, const Layout& at) { set32(f, item_at(f, at.middle, 0), at.leaf + 100); }, kLeftMiddle},
      {"leaf child back to the root",
       [](std::string& f, const Layout& at) { set32(f, item_at(f, at.leaf, 0), at.root); }, kLeftLeaf},
      {"root child to the root itself",
       [](std::string& f, const Layout& at) { set32(f, item_at(f, at.root, 0), at.root); }, kLeftMiddle},
      // The top is found on the left; every walk reaches the right end.
      {"rightmost child of the root back to the root",
       [](std::string& f, const Layout& at) { set32(f, item_at(f, at.root, count_of(f, at.root)), at.root); },
       "fwd !32/1012, back !32/1012, seek !32/1012, count !32/1012, maintain, fwd !32/1012, count !32/1012"},
  });
}

// The free list is followed only when a split needs a page; a page on it
// must be free (no keys), inside the file, and not lead back to itself.
TEST_F(NtxDamageTest, DamagedFreeListsAreTheCorruptionError) {
  const char* const kSplitFails =
      "fwd 300, back 300, seek TTT, count 300, maintain !32/1012, fwd !32/1012, count !32/1012, close !32/1012";
  run_cases({
      {"a free page linked to itself",
       [](std::string& f, const Layout& at) {
         f += free_page(at.size);
         set32(f, 8, at.size);
       },
       kSplitFails},
      {"two free pages linked in a ring",
       [](std::string& f, const Layout& at) {
         f += free_page(at.size + kPage) + free_page(at.size);
         set32(f, 8, at.size);
       },
       kSplitFails},
      {"a free page linked past the file",
       [](std::string& f, const Layout& at) {
         f += free_page(at.size + 5 * kPage);
         set32(f, 8, at.size);
       },
       kSplitFails},
      // The first split takes the free page; the next finds the root, which
      // has keys, and stops with the tree as it was before that split.
      {"a free page linked to the root",
       [](std::string& f, const Layout& at) {
         f += free_page(at.root);
         set32(f, 8, at.size);
       },
       kSplitFails},
      // A sound free list: the splits take its pages.
      {"two sound free pages",
       [](std::string& f, const Layout& at) {
         f += free_page(at.size + kPage) + free_page(0);
         set32(f, 8, at.size);
       },
       kWhole},
  });
}

// The key of IIF(N > limit, NAME, N) is a number for small N and text
// above: the build refuses it, and so does key maintenance, which changes
// nothing.
TEST_F(NtxDamageTest, AKeyThatChangesTypeIsTheDataTypeError) {
  use("t", "", false, false, "DBFNTX");
  const Outcome built = attempt("ORDCREATE", {text("mixed"), nil_item(), text("IIF(N > 5, NAME, N)")});
  ASSERT_TRUE(built.raised);
  EXPECT_EQ(built.error.subsystem, "DBFNTX");
  EXPECT_EQ(built.error.gencode, 33);
  EXPECT_EQ(built.error.subcode, 1020);
  // Nothing half-built stays behind.
  if (FILE* left = std::fopen(path("mixed.ntx").c_str(), "rb")) {
    std::fclose(left);
    ADD_FAILURE() << "the failed build left its file";
  }
  EXPECT_EQ(ntx(wa())->orderCount, 0u);

  ASSERT_FALSE(attempt("ORDCREATE", {text("mixed"), nil_item(), text("IIF(N > 500, NAME, N)")}).raised);
  auto walked = [&] {
    std::vector<u32> out;
    EXPECT_FALSE(attempt("DBGOTOP").raised);
    for (u32 guard = 0; !eof() && guard <= kRecords + 5; ++guard) {
      out.push_back(recno());
      EXPECT_FALSE(attempt("DBSKIP").raised);
    }
    return out;
  };
  std::vector<u32> in_order(kRecords);
  for (u32 r = 1; r <= kRecords; ++r) in_order[r - 1] = r;
  ASSERT_EQ(walked(), in_order);
  // A changed record and an appended one whose keys would be text.
  ASSERT_FALSE(attempt("DBGOTO", {long_item(10)}).raised);
  Outcome changed = put("N", number(600));
  if (!changed.raised) changed = attempt("DBCOMMIT");
  ASSERT_TRUE(changed.raised);
  EXPECT_EQ(changed.error.subsystem, "DBFNTX");
  EXPECT_EQ(changed.error.gencode, 33);
  EXPECT_EQ(changed.error.subcode, 1020);
  // Put back, the record is written and the index takes changes again.
  ASSERT_FALSE(put("N", number(10)).raised);
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  Outcome appended = put("N", number(700));
  if (!appended.raised) appended = attempt("DBCOMMIT");
  ASSERT_TRUE(appended.raised);
  EXPECT_EQ(appended.error.gencode, 33);
  EXPECT_EQ(appended.error.subcode, 1020);
  ASSERT_FALSE(put("N", number(0)).raised);
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  in_order.insert(in_order.begin(), kRecords + 1);
  // The index holds the keys it had and the appended record's 0 first.
  EXPECT_EQ(walked(), in_order);
  EXPECT_EQ(number_of(attempt("ORDKEYCOUNT").value), kRecords + 1);
}

}  // namespace
}  // namespace xbr::test
