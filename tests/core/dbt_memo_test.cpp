// Memo values in the DBT file: the block layout of new texts, rewriting in
// place and appending, the field's block number, texts of any length, block
// numbers and texts that the file does not back up, and a table whose memo
// file cannot be written.
#include <gtest/gtest.h>

#include "table_fixture.h"
#include "values/stack.h"

namespace xbr::test {
namespace {

class DbtMemoTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    create("notes", {{"ID", "N", 3, 0}, {"NOTE", "M", 10, 0}});
    use("notes");
    attempt("DBAPPEND");
  }

  std::string dbt() { return bytes_of("notes.dbt"); }
  u32 next_free() { return load_u32(reinterpret_cast<const u8*>(dbt().data())); }
  // The memo field's 10 bytes in record 1, from the file.
  std::string field_bytes() {
    attempt("DBCOMMIT");
    return bytes_of("notes.dbf").substr(32 + 2 * 32 + 2 + 1 + 3, 10);
  }
  std::string note() { return text_of(get("NOTE")); }
};

TEST_F(DbtMemoTest, ANewTextStartsTwoBlocksOnAndTheHeaderNamesTheNextFreeBlock) {
  EXPECT_EQ(dbt().size(), 512u);
  EXPECT_EQ(next_free(), 1u);
  ASSERT_FALSE(put("NOTE", text("abc")).raised);
  // The end of the file stood on a block boundary: a whole block of filler,
  // which starts with an end mark.
  const std::string file = dbt();
  ASSERT_EQ(file.size(), 1024u + 3 + 2);
  EXPECT_EQ(file.substr(1024), "abc\x1A\x1A");
  EXPECT_EQ(file.substr(512, 512), "\x1A" + std::string(511, '\0'));
  EXPECT_EQ(field_bytes(), "         2");
  EXPECT_EQ(next_free(), 3u);
  EXPECT_EQ(note(), "abc");
}

TEST_F(DbtMemoTest, ShortTextsAreRewrittenInPlaceLongerOnesAppended) {
  put("NOTE", text("abc"));
  // 600 bytes do not fit one block: appended at block 3, block 2 abandoned.
  const std::string long_text(600, 'x');
  put("NOTE", text(long_text));
  EXPECT_EQ(field_bytes(), "         3");
  EXPECT_EQ(dbt().substr(1536, 602), long_text + "\x1A\x1A");
  const u32 after_long = next_free();
  EXPECT_EQ(after_long, (1536u + 602 + 511) / 512);
  // Two bytes go into the block the field names; the header stays.
  put("NOTE", text("hi"));
  EXPECT_EQ(field_bytes(), "         3");
  EXPECT_EQ(dbt().substr(1536, 4), "hi\x1A\x1A");
  EXPECT_EQ(next_free(), after_long);
  EXPECT_EQ(note(), "hi");
  // 510 bytes and both marks still fit the block; 511 do not.
  put("NOTE", text(std::string(510, 'y')));
  EXPECT_EQ(field_bytes(), "         3");
  put("NOTE", text(std::string(511, 'z')));
  EXPECT_NE(field_bytes(), "         3");
  EXPECT_EQ(note(), std::string(511, 'z'));
}

TEST_F(DbtMemoTest, TheEmptyTextWritesNothing) {
  put("NOTE", text("abc"));
  const std::string before = dbt();
  put("NOTE", text(""));
  EXPECT_EQ(field_bytes(), std::string(10, ' '));
  EXPECT_EQ(dbt(), before);
  Item value = get("NOTE");
  EXPECT_EQ(value.type, T_MEMO);
  EXPECT_EQ(value.length(), 0u);
}

TEST_F(DbtMemoTest, TextsOfAnyLengthComeBackWhole) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  put("NOTE", text(big));
  attempt("DBCLOSEAREA");
  use("notes");
  EXPECT_EQ(note(), big);
}

TEST_F(DbtMemoTest, BlockNumbersAndTextsTheFileDoesNotHold) {
  put("NOTE", text("abc"));
  attempt("DBCLOSEAREA");
  std::string table = bytes_of("notes.dbf");
  const size_t field = 32 + 2 * 32 + 2 + 1 + 3;
  struct Case {
    const char* field_bytes;
    std::string memo_tail;  // replaces everything from block 2 on
    std::string expected;
  } cases[] = {
      {"   1 2    ", "", ""},           // block 12: beyond the file, an empty value
      {"9999999999", "", ""},           // far beyond, and past 32 bits
      {"  x2 junk ", "abc\x1A", "abc"},  // only the digits count
      {"         2", "no end mark", "no end mark"},  // ends with the file
  };
  for (const Case& c : cases) {
    std::string dbf = table;
    dbf.replace(field, 10, c.field_bytes);
    write_bytes("notes.dbf", dbf);
    write_bytes("notes.dbt", dbt().substr(0, 1024) + c.memo_tail);
    use("notes");
    EXPECT_EQ(note(), c.expected) << c.field_bytes;
    attempt("DBCLOSEAREA");
  }
  // A write into a field naming a block beyond the file appends, never
  // writing where the bogus number points.
  std::string dbf = table;
  dbf.replace(field, 10, "      9999");
  write_bytes("notes.dbf", dbf);
  write_bytes("notes.dbt", dbt().substr(0, 1024));
  use("notes");
  put("NOTE", text("new"));
  EXPECT_EQ(field_bytes(), "         3");
  EXPECT_EQ(dbt().size(), 1536u + 5);
  EXPECT_EQ(note(), "new");
}

TEST_F(DbtMemoTest, AMemoFieldMakesTheDbtOpenWhateverTheVersionByte) {
  put("NOTE", text("kept"));
  attempt("DBCLOSEAREA");
  std::string dbf = bytes_of("notes.dbf");
  dbf[0] = 0x03;  // as a program that did not mark the memo file would
  write_bytes("notes.dbf", dbf);
  use("notes");
  EXPECT_EQ(note(), "kept");
  put("NOTE", text(std::string(700, 'w')));
  attempt("DBCLOSEAREA");
  use("notes");
  EXPECT_EQ(note(), std::string(700, 'w'));
}

TEST_F(DbtMemoTest, ATextThatCannotBeStoredIsAnErrorNotALoss) {
  put("NOTE", text("first"));
  attempt("DBCLOSEAREA");
  use("notes", "", false, true);  // read-only: the memo file cannot be written
  trap_errors();
  Outcome o = put("NOTE", text("second"));
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subcode, 1025);
  EXPECT_EQ(note(), "first");
}

TEST_F(DbtMemoTest, AMissingMemoFileRefusesTheOpen) {
  attempt("DBCLOSEAREA");
  ASSERT_EQ(std::remove(path("notes.dbt").c_str()), 0);
  trap_errors();
  Outcome o = attempt("DBUSEAREA", {logical_item(true), text("DBF"), text("notes")});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 21);
  EXPECT_EQ(o.error.subcode, 1002);
  EXPECT_FALSE(attempt("USED").value.v.u);
}

TEST_F(DbtMemoTest, ZapEmptiesTheMemoFileToItsHeader) {
  put("NOTE", text(std::string(2000, 'q')));
  attempt("__DBZAP");
  EXPECT_EQ(dbt().size(), 512u);
  EXPECT_EQ(next_free(), 1u);
}

}  // namespace
}  // namespace xbr::test
