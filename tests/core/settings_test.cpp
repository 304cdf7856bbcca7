// The settings function: the logical, number, text and pair rules, the
// hook settings and their handlers, the date-format and epoch handlers, the
// console file actions, setting numbers taken modulo 256 and the ones that
// do nothing, and the argument error of a number above 65,535.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/settings.h"
#include "errors/error_object.h"
#include "runtime_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// TRAPPED(n, x) calls SET(n, x) under an error block that BREAKs with the
// error object, and returns that object (or SET's result when nothing was
// raised).
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol SET
  symbol ERRORBLOCK
  symbol TRAPPED public

proc MAIN
  LINE 0
  ENDPROC
endproc

proc TRAPPED
  LINE 0
  FRAME 2 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN rec
  PUSHSYMNIL SET
  PUSHLOCAL 1
  PUSHLOCAL 2
  FUNCTION 2
  RETVALUE
  SEQEND
  JUMP out
rec:
  PUSHRETVAL
  RETVALUE
out:
  ENDPROC
endproc
)";

// Gives the tests a number with a fraction, so that truncation toward zero shows: 259.9 selects
// setting 259 and -2.9 is stored as -2.
Item double_item(double d) {
  Item it;
  set_double(it, d, 0, 1);
  return it;
}

// What the recording handlers saw.
struct Seen {
  // Texts the date-format handler was given, in call order, refused ones included.
  std::vector<std::string> formats;
  int epochs = 0;
  std::vector<std::string> actions;
  // The answer record_format gives; false makes SET raise an error and keep the old format.
  bool accept = true;
} seen;

// Records the text before answering, so a test can check what arrived even when the format is
// turned down.
bool record_format(const char* text) {
  seen.formats.push_back(text);
  return seen.accept;
}
void record_epoch() { ++seen.epochs; }
// Packs one call into a short text: the letter tells which action ran, then come the mode and the
// additive flag, so action_a(1, true) gives "A1+".
void action_a(int mode, bool additive) { seen.actions.push_back("A" + std::to_string(mode) + (additive ? "+" : "-")); }
void action_b(int mode, bool additive) { seen.actions.push_back("B" + std::to_string(mode) + (additive ? "+" : "-")); }

// The handlers and the record of their calls are globals shared by all tests here, so each test
// starts from the installed handlers and an empty record, and leaves no handler behind.
class SettingsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    start(kProgram);
    install_setting_handlers();
    seen = Seen{};
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that no recording handler stays hooked up for a
    // later test.
    setting_handlers = SettingHandlers{};
    RuntimeTest::TearDown();
  }
  // Goes through the interpreter's call of SET; a one-element list is a call without a value,
  // which reads the setting.
  Item set(std::vector<Item> args) { return call("SET", args); }
  // The first element of the error array is a string holding packed binary fields, with the 16-bit
  // subcode at byte 10. The item must be an array, so callers assert is_array() first.
  static u16 subcode_of(const Item& error) {
    const u8* fields = reinterpret_cast<const u8*>(string_text(error.v.obj->body.elements[0]));
    return load_u16(fields + 10);
  }
};

TEST_F(SettingsTest, LogicalSettingsReturnTheOldValueAndTakeLogicalsOrOn) {
  // The steps run in order on one setting, so each "before" is the previous "after". Text starting
  // with ON in any case turns it on and any other text, even an empty one, turns it off; numbers,
  // dates and NIL leave it alone.
  struct Step {
    Item value;
    bool before, after;
  } steps[] = {
      {string_literal("on"), false, true},    {long_item(5), true, true},
      {date_item(2451538), true, true},       {string_literal("OFF"), true, false},
      {string_literal("ONWARD"), false, true}, {string_literal("X"), true, false},
      {string_literal("On"), false, true},    {string_literal(""), true, false},
      {string_literal("O"), false, false},    {logical_item(true), false, true},
      {nil_item(), true, true},               {logical_item(false), true, false},
  };
  for (const Step& s : steps) {
    Item r = set({long_item(SET_EXACT), s.value});
    ASSERT_EQ(r.type, T_LOGICAL);
    EXPECT_EQ(r.v.u != 0, s.before);
    EXPECT_EQ(settings.logical[SET_EXACT] != 0, s.after);
  }
}

TEST_F(SettingsTest, OnlyTheLowEightBitsOfTheNumberCount) {
  // 257 modulo 256 is 1, the number of SET_EXACT.
  Item r = set({long_item(257), string_literal("on")});
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_EQ(settings.logical[SET_EXACT], 1);
  r = set({double_item(259.9)});  // truncated to 259: setting 3
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 2);
  // Nothing at 0, 39 to 44 and above 46; a non-numeric number is 0.
  for (i32 n : {0, 39, 40, 44, 47, 255, 256}) {
    // 47 and 255 lie above the last setting, while 256 wraps to 0, which is no setting either.
    r = set({long_item(n), long_item(1)});
    EXPECT_EQ(r.type, T_NIL) << n;
  }
  // Text is not converted to a number: "3" selects setting 0, so the decimals keep their 2.
  EXPECT_EQ(set({string_literal("3"), long_item(7)}).type, T_NIL);
  EXPECT_EQ(settings.number[SET_DECIMALS], 2);
}

TEST_F(SettingsTest, NumberSettingsKeepTheLowSixteenBits) {
  Item r = set({long_item(SET_DECIMALS)});
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 2);
  EXPECT_EQ(r.width, 0);
  // Again a chain. Negative numbers wrap into 16 bits: -1 becomes 65535, -65536 becomes 0, and
  // -2.9 is cut to -2 and becomes 65534. Text, logicals and NIL change nothing.
  struct Step {
    Item value;
    i32 before;
    u16 after;
  } steps[] = {
      {long_item(-1), 2, 65535},      {long_item(65535), 65535, 65535}, {double_item(4.9), 65535, 4},
      {string_literal("7"), 4, 4},    {logical_item(true), 4, 4},       {long_item(-65536), 4, 0},
      {double_item(-2.9), 0, 65534},  {nil_item(), 65534, 65534},
  };
  for (const Step& s : steps) {
    r = set({long_item(SET_DECIMALS), s.value});
    EXPECT_EQ(r.v.l, s.before);
    EXPECT_EQ(settings.number[SET_DECIMALS], s.after);
  }
}

TEST_F(SettingsTest, ANumberAboveTheRangeRaisesBase2020AndKeepsTheSetting) {
  Item error = call("TRAPPED", {long_item(SET_DECIMALS), long_item(70000)});
  ASSERT_TRUE(error.is_array());
  EXPECT_EQ(subcode_of(error), 2020);
  EXPECT_EQ(text_of(error.v.obj->body.elements[2]), "BASE");
  // The range is checked before the store; the low sixteen bits of 70000 would have left 4464
  // here.
  EXPECT_EQ(settings.number[SET_DECIMALS], 2);
  // Setting 25 has the same rule.
  error = call("TRAPPED", {long_item(25), double_item(65536)});
  ASSERT_TRUE(error.is_array());
  EXPECT_EQ(settings.number[25], 0);
}

TEST_F(SettingsTest, ANumberAboveTheRangeWithoutAnErrorBlockEndsTheRun) {
  // The death test runs the call in a child process, so the exit does not end this one; the error
  // file on disk is what the parent can inspect afterwards.
  EXPECT_EXIT(set({long_item(SET_DECIMALS), long_item(70000)}), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("No ERRORBLOCK() for error at: "), std::string::npos);
}

TEST_F(SettingsTest, TextSettingsReturnTheOldTextAndCutAtABlank) {
  Item r = set({long_item(SET_PATH), string_literal("C:\\DATA D:\\X")});
  EXPECT_EQ(text_of(r), "");
  EXPECT_STREQ(setting_text(SET_PATH), "C:\\DATA");
  // A number is no text: the call answers the current path and leaves it in place.
  r = set({long_item(SET_PATH), long_item(3)});
  EXPECT_EQ(text_of(r), "C:\\DATA");
  EXPECT_STREQ(setting_text(SET_PATH), "C:\\DATA");
  set({long_item(SET_DEFAULT), string_literal(" lead")});
  // The blank comes first, so the cut leaves nothing.
  EXPECT_STREQ(setting_text(SET_DEFAULT), "");
  // A setting never set reads as the empty text.
  mem_free(settings.text[SET_DEFAULT]);
  settings.text[SET_DEFAULT] = nullptr;
  EXPECT_EQ(text_of(set({long_item(SET_DEFAULT)})), "");
}

TEST_F(SettingsTest, FileSettingsCallTheirActionOnlyWhenAValueIsGiven) {
  setting_handlers.file_a = action_a;
  setting_handlers.file_b = action_b;
  // An explicit NIL counts as no value: the old text comes back and no action runs.
  Item r = set({long_item(SET_DEVICE), nil_item()});
  EXPECT_EQ(text_of(r), "SCREEN");
  EXPECT_TRUE(seen.actions.empty());
  r = set({long_item(SET_DEVICE), string_literal("PRINTER")});
  EXPECT_EQ(text_of(r), "SCREEN");
  EXPECT_STREQ(setting_text(SET_DEVICE), "PRINTER");
  set({long_item(19), string_literal("out.txt x"), logical_item(true)});
  EXPECT_STREQ(setting_text(19), "out.txt");
  set({long_item(19), long_item(1), long_item(1)});  // accepted type, no text
  EXPECT_STREQ(setting_text(19), "out.txt");
  // The device call reaches file_b; both calls of setting 19 reach file_a. The last one runs the
  // action although its number stores no text, and its numeric third argument does not count as
  // additive.
  EXPECT_EQ(seen.actions, (std::vector<std::string>{"B1-", "A1+", "A1-"}));
  // The installed actions do nothing.
  install_setting_handlers();
  EXPECT_EQ(text_of(set({long_item(24), string_literal("extra")})), "");
  EXPECT_STREQ(setting_text(24), "extra");
}

TEST_F(SettingsTest, ThePairTakesOneOrTwoCharactersAndReturnsItsNewValue) {
  // One character serves as both halves of the pair. Empty text changes nothing, and characters
  // after the second are dropped.
  EXPECT_EQ(text_of(set({long_item(SET_DELIMCHARS), string_literal("|")})), "||");
  EXPECT_EQ(text_of(set({long_item(SET_DELIMCHARS), string_literal("")})), "||");
  EXPECT_EQ(text_of(set({long_item(SET_DELIMCHARS), string_literal("[]x")})), "[]");
  EXPECT_EQ(text_of(set({long_item(SET_DELIMCHARS)})), "[]");
}

TEST_F(SettingsTest, HookSettingsAnswerThroughTheirHandlers) {
  // Setting 12 keeps a flag and answers its previous value.
  EXPECT_FALSE(set({long_item(12), logical_item(true)}).v.u);
  EXPECT_TRUE(set({long_item(12), string_literal("off")}).v.u);
  // Still true after the text "off": unlike the plain logical settings, this flag is not changed
  // by text.
  Item r = set({long_item(12)});
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_TRUE(r.v.u);
  // The colour string is a constant; assigning one changes nothing.
  EXPECT_EQ(text_of(set({long_item(SET_COLOR), string_literal("GR+/B")})), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(text_of(set({long_item(SET_COLOR)})), "W/N,N/W,N/N,N/N,N/W");
  for (i32 n : {13, 14, 16, 38}) EXPECT_EQ(set({long_item(n), logical_item(true)}).type, T_NIL) << n;
  // Without handlers every hook setting answers NIL.
  setting_handlers = SettingHandlers{};
  for (i32 n : {12, 15}) EXPECT_EQ(set({long_item(n), logical_item(true)}).type, T_NIL) << n;
}

TEST_F(SettingsTest, DateFormatChangesOnlyThroughItsHandler) {
  // No handler: the old text is returned and the setting cannot change.
  setting_handlers.date_format = nullptr;
  EXPECT_EQ(text_of(set({long_item(SET_DATEFORMAT), string_literal("dd/mm/yyyy")})), "mm/dd/yy");
  EXPECT_STREQ(setting_text(SET_DATEFORMAT), "mm/dd/yy");

  setting_handlers.date_format = record_format;
  EXPECT_EQ(text_of(set({long_item(SET_DATEFORMAT), string_literal("dd/mm/yyyy ")})), "mm/dd/yy");
  EXPECT_STREQ(setting_text(SET_DATEFORMAT), "dd/mm/yyyy ");  // not cut at the blank
  set({long_item(SET_DATEFORMAT), string_literal("yyyy.mm.dd and more")});
  set({long_item(SET_DATEFORMAT)});
  // The handler gets at most the first 12 characters, though the setting stores the whole text. A
  // call without a value still reaches it, with an empty text, and leaves the setting alone.
  EXPECT_EQ(seen.formats, (std::vector<std::string>{"dd/mm/yyyy ", "yyyy.mm.dd a", ""}));
  EXPECT_STREQ(setting_text(SET_DATEFORMAT), "yyyy.mm.dd and more");

  // A refused format raises subcode 1126, so the call goes through TRAPPED, and the stored text
  // stays as it was.
  seen.accept = false;
  Item error = call("TRAPPED", {long_item(SET_DATEFORMAT), string_literal("bad")});
  ASSERT_TRUE(error.is_array());
  EXPECT_EQ(subcode_of(error), 1126);
  EXPECT_STREQ(setting_text(SET_DATEFORMAT), "yyyy.mm.dd and more");
}

TEST_F(SettingsTest, TheEpochHandlerRunsAfterEveryCall) {
  setting_handlers.epoch = record_epoch;
  EXPECT_EQ(set({long_item(SET_EPOCH), long_item(1950)}).v.l, 1900);
  EXPECT_EQ(set({long_item(SET_EPOCH)}).v.l, 1950);
  // The second call only read the setting, yet the handler ran for it too.
  EXPECT_EQ(seen.epochs, 2);
  EXPECT_EQ(settings.number[SET_EPOCH], 1950);
}

}  // namespace
}  // namespace xbr::test
