// The dynamic symbol table: linking of module symbol sections, lookups with
// and without creation, alias symbols, INIT/EXIT gathering, growth across
// blocks and release of everything at shutdown.  Each test runs on a fresh
// heap and checks that releasing the tables gives back every byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/init_exit.h"
#include "core/memory.h"
#include "core/symbols.h"

namespace xbr {
namespace {

// Distinct functions for records to stand for; only their identity matters.
const Function kFnA{nullptr, nullptr, nullptr};
const Function kFnB{nullptr, nullptr, nullptr};
const Function kFnC{nullptr, nullptr, nullptr};

// A symbol section under construction, with the function of each record.
struct Section {
  std::vector<ModuleSymbol> records;
  std::vector<const Function*> functions;
  std::vector<u32> headers;  // index of each module's header record

  void module() {
    headers.push_back(static_cast<u32>(records.size()));
    records.push_back(ModuleSymbol{});
    functions.push_back(nullptr);
  }
  // A record of the current module; fn null makes it a mere reference.
  void add(const char* name, u8 scope, const Function* fn) {
    ModuleSymbol r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.scope = scope;
    if (fn) store_u32(r.address, 0x00401000u + static_cast<u32>(records.size()));  // a code address
    records.push_back(r);
    functions.push_back(fn);
  }
  void link() { link_symbols(records.data(), static_cast<u32>(records.size()), functions.data()); }
  // Symbol n of module m, as p-code reaches it.
  DynSymbol* symbol(u32 m, u16 n) const { return module_symbol(&records[headers[m]], n); }
};

class Symbols : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(heap_start());
    base_bytes_ = bytes_in_use();
    base_head_ = memory.head;
  }
  void TearDown() override {
    release_symbols();
    release_init_exit();
    EXPECT_EQ(bytes_in_use(), base_bytes_);
    EXPECT_EQ(memory.head, base_head_);
    EXPECT_EQ(symbol_count(), 0u);
    EXPECT_EQ(symbol_section(), nullptr);
    heap_stop();
  }

 private:
  u32 base_bytes_ = 0;
  MemBlock* base_head_ = nullptr;
};

TEST(NameHash, IsCrc32WithoutTheFinalComplement) {
  EXPECT_EQ(name_hash("ERROR"), 0x5576813Eu);
  EXPECT_EQ(name_hash("123456789"), ~0xCBF43926u);  // the standard check value, complemented
  EXPECT_EQ(name_hash(""), 0xFFFFFFFFu);
}

TEST_F(Symbols, PublicNameTakesTheLastDefinitionAndReferencesKeepIt) {
  Section s;
  s.module();
  s.add("FOO", SCOPE_PUBLIC, &kFnA);
  s.add("BAR", SCOPE_PUBLIC, nullptr);
  s.module();
  s.add("FOO", SCOPE_PUBLIC, &kFnB);
  s.module();
  s.add("BAR", SCOPE_PUBLIC, &kFnC);
  s.add("FOO", SCOPE_PUBLIC, nullptr);
  s.link();

  DynSymbol* foo = find("FOO");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->fn, &kFnB);
  EXPECT_EQ(s.symbol(0, 1), foo);
  EXPECT_EQ(s.symbol(1, 1), foo);
  EXPECT_EQ(s.symbol(2, 2), foo);
  EXPECT_EQ(foo->name, &s.records[1]);  // the first record names it
  EXPECT_STREQ(symbol_name(foo), "FOO");
  EXPECT_EQ(foo->hash, name_hash("FOO"));

  DynSymbol* bar = find("BAR");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->fn, &kFnC);
  EXPECT_EQ(s.symbol(0, 2), bar);
  EXPECT_EQ(s.symbol(2, 1), bar);

  // Each linked record holds its symbol's handle, little-endian.
  EXPECT_EQ(load_u32(s.records[1].address), foo->handle);
  EXPECT_EQ(symbol_at(foo->handle), foo);
  EXPECT_EQ(symbol_section(), s.records.data());
  EXPECT_EQ(symbol_section_count(), s.records.size());
}

TEST_F(Symbols, StaticFunctionsOfOneNameArePrivateToTheirModules) {
  Section s;
  s.module();
  s.add("HELPER", SCOPE_STATIC, &kFnA);
  s.module();
  s.add("HELPER", SCOPE_STATIC, &kFnB);
  s.link();

  DynSymbol* first = s.symbol(0, 1);
  DynSymbol* second = s.symbol(1, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->fn, &kFnA);
  EXPECT_EQ(second->fn, &kFnB);
  EXPECT_STREQ(symbol_name(second), "HELPER");
  EXPECT_EQ(find("HELPER"), nullptr);

  // A public name of the same spelling is a third, separate symbol.
  DynSymbol* shared = find_or_create("helper");
  EXPECT_NE(shared, first);
  EXPECT_NE(shared, second);
  EXPECT_EQ(shared->fn, nullptr);
  EXPECT_EQ(find("HELPER"), shared);
}

TEST_F(Symbols, InitAndExitProceduresGoToTheirListsInSectionOrder) {
  Section s;
  s.module();
  s.add("MAIN", SCOPE_PUBLIC, &kFnA);
  s.add("BASEINIT$", SCOPE_INIT, &kFnB);
  s.add("CLEANUP", SCOPE_EXIT, &kFnC);
  s.module();
  for (int i = 0; i < 5; ++i) s.add(("MORE" + std::to_string(i) + "$").c_str(), SCOPE_INIT, &kFnA);
  s.link();

  const ProcedureList& inits = init_list();
  ASSERT_EQ(inits.count, 6);
  EXPECT_EQ(inits.capacity, 8);  // grown by 4 twice
  EXPECT_EQ(inits.entries[0], s.symbol(0, 2));
  EXPECT_EQ(inits.entries[0]->fn, &kFnB);
  for (u16 i = 0; i < 5; ++i) EXPECT_EQ(inits.entries[1 + i], s.symbol(1, static_cast<u16>(1 + i)));
  EXPECT_EQ(inits.entries[6], nullptr);  // the spare entries are zero

  const ProcedureList& exits = exit_list();
  ASSERT_EQ(exits.count, 1);
  EXPECT_EQ(exits.capacity, 4);
  EXPECT_EQ(exits.entries[0], s.symbol(0, 3));

  // Neither kind is reachable by name.
  EXPECT_EQ(find("BASEINIT$"), nullptr);
  EXPECT_EQ(find("CLEANUP"), nullptr);
  EXPECT_NE(find("MAIN"), nullptr);

  free_init_list();
  EXPECT_EQ(init_list().count, 0);
  EXPECT_EQ(init_list().capacity, 0);
  EXPECT_EQ(init_list().entries, nullptr);
  EXPECT_EQ(exit_list().count, 1);
}

TEST_F(Symbols, LinkingCreatesTheAliasSymbols) {
  Section s;
  s.module();
  s.link();
  for (u16 area = 1; area <= 11; ++area) {
    const char name[2] = {static_cast<char>('A' + area - 1), 0};
    DynSymbol* alias = find(name);
    ASSERT_NE(alias, nullptr) << name;
    EXPECT_EQ(alias->area, area) << name;
  }
  ASSERT_NE(find("M"), nullptr);
  EXPECT_EQ(find("M")->area, kMemvarAlias);
  EXPECT_EQ(find_or_create("L")->area, 0);
  EXPECT_EQ(symbol_count(), 13u);  // A..K, M, then L
}

TEST_F(Symbols, FindOrCreateSkipsBlanksStopsAtASpaceAndUpperCases) {
  DynSymbol* abc = find_or_create("  abc def");
  ASSERT_NE(abc, nullptr);
  EXPECT_STREQ(symbol_name(abc), "ABC");
  EXPECT_EQ(find("ABC"), abc);
  EXPECT_EQ(find("abc"), abc);
  EXPECT_EQ(find_or_create("\t\nABC"), abc);
  EXPECT_EQ(abc->fn, nullptr);
  EXPECT_EQ(abc->hash, name_hash("ABC"));
  EXPECT_EQ(load_u32(abc->name->address), abc->handle);
  EXPECT_EQ(symbol_at(abc->handle), abc);

  DynSymbol* year = find_or_create("a\xF1" "o");  // through the national table
  EXPECT_STREQ(symbol_name(year), "A\xD1" "O");
  EXPECT_EQ(find("A\xD1" "O"), year);
  EXPECT_NE(year, abc);
}

TEST_F(Symbols, FindNeitherCreatesNorTrims) {
  find_or_create("ABC");
  const u32 symbols = symbol_count();
  const u32 bytes = bytes_in_use();
  EXPECT_EQ(find("xyz"), nullptr);
  EXPECT_EQ(find(" ABC"), nullptr);     // no blanks skipped
  EXPECT_EQ(find("ABC DEF"), nullptr);  // does not stop at a space
  EXPECT_EQ(find("AB"), nullptr);
  EXPECT_EQ(find("ABCD"), nullptr);
  EXPECT_EQ(symbol_count(), symbols);
  EXPECT_EQ(bytes_in_use(), bytes);
}

TEST_F(Symbols, NamesAreCutAt58Characters) {
  const std::string name58(58, 'Q');
  const std::string longer = std::string(58, 'q') + "TAIL";
  DynSymbol* s = find_or_create(longer.c_str());
  EXPECT_EQ(std::strlen(symbol_name(s)), 58u);
  EXPECT_EQ(symbol_name(s), name58);
  EXPECT_EQ(find(longer.c_str()), s);
  EXPECT_EQ(find_or_create((name58 + "OTHER").c_str()), s);
  EXPECT_EQ(find_trimmed(longer.c_str(), static_cast<u32>(longer.size())), s);

  // A 58-character name in a section links and is found the same way.
  Section sec;
  sec.module();
  const std::string linked(58, 'Z');
  sec.add(linked.c_str(), SCOPE_PUBLIC, &kFnA);
  sec.link();
  EXPECT_EQ(find((linked + "Z").c_str()), sec.symbol(0, 1));
  EXPECT_EQ(sec.symbol(0, 1)->fn, &kFnA);
}

TEST_F(Symbols, FindTrimmedCutsThenTrimsSpaces) {
  DynSymbol* abc = find_or_create("ABC");
  struct Case {
    std::string text;
    u32 length;
    bool found;
  };
  const Case cases[] = {
      {"  abc  ", 7, true},
      {"abcXYZ", 3, true},   // only the given length counts
      {"abc", 3, true},
      {"\tabc", 4, false},   // only spaces are trimmed
      {"a bc", 4, false},
      {"abd", 3, false},
      {"    ", 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_trimmed(c.text.c_str(), c.length), c.found ? abc : nullptr) << '"' << c.text << '"';
  }

  // The cut to 58 comes before the trim: two leading spaces push the last
  // two characters out.
  const std::string name56(56, 'W');
  DynSymbol* w = find_or_create(name56.c_str());
  const std::string text = "  " + name56 + "XX";
  EXPECT_EQ(find_trimmed(text.c_str(), static_cast<u32>(text.size())), w);
}

TEST_F(Symbols, GrowthKeepsEarlierSymbolsAndHandles) {
  // A section of 300 names, then 700 more at run time, inserted in an order
  // that fills the index from both ends.
  Section s;
  s.module();
  for (int i = 0; i < 300; ++i) s.add(("LINKED" + std::to_string(i)).c_str(), SCOPE_PUBLIC, &kFnA);
  s.link();
  std::vector<DynSymbol*> linked;
  for (u16 i = 0; i < 300; ++i) linked.push_back(s.symbol(0, static_cast<u16>(i + 1)));

  std::vector<std::string> names;
  std::vector<DynSymbol*> created;
  for (int i = 0; i < 700; ++i) {
    names.push_back((i % 2 ? "Z" : "A") + std::to_string(100000 - i));
    created.push_back(find_or_create(names.back().c_str()));
  }
  ASSERT_GT(symbol_count(), 7u * 128u);

  for (u16 i = 0; i < 300; ++i) {
    const std::string name = "LINKED" + std::to_string(i);
    EXPECT_EQ(find(name.c_str()), linked[i]) << name;
    EXPECT_EQ(s.symbol(0, static_cast<u16>(i + 1)), linked[i]);
    EXPECT_STREQ(symbol_name(linked[i]), name.c_str());
  }
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(find(names[i].c_str()), created[i]) << names[i];
    EXPECT_STREQ(symbol_name(created[i]), names[i].c_str());
    EXPECT_EQ(symbol_at(created[i]->handle), created[i]);
    EXPECT_EQ(load_u32(created[i]->name->address), created[i]->handle);
  }
  // Handles are the ordinals, with no gaps and no repeats.
  for (u32 h = 0; h < symbol_count(); ++h) EXPECT_EQ(symbol_at(h)->handle, h);
  EXPECT_EQ(symbol_at(symbol_count()), nullptr);
}

// More names than a 16-bit count can hold: the index must neither wrap
// its count nor its capacity.  Ascending names are appended, so the test
// stays quick.
TEST_F(Symbols, IndexHoldsMoreThan65535Names) {
  char name[16];
  const int total = 66000;
  DynSymbol* first = nullptr;
  for (int i = 0; i < total; ++i) {
    std::snprintf(name, sizeof name, "V%06d", i);
    DynSymbol* s = find_or_create(name);
    if (i == 0) first = s;
  }
  EXPECT_EQ(symbol_count(), static_cast<u32>(total));
  EXPECT_EQ(find("V000000"), first);
  for (int i : {65534, 65535, 65536, total - 1}) {
    std::snprintf(name, sizeof name, "V%06d", i);
    DynSymbol* s = find(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_STREQ(symbol_name(s), name);
    EXPECT_EQ(s->handle, static_cast<u32>(i));
  }
  EXPECT_EQ(find("V066000"), nullptr);
}

TEST_F(Symbols, ReleaseLeavesAnEmptyTableThatCanBeRebuilt) {
  Section s;
  s.module();
  s.add("MAIN", SCOPE_PUBLIC, &kFnA);
  s.add("INIT$", SCOPE_INIT, &kFnB);
  s.link();
  for (int i = 0; i < 200; ++i) find_or_create(("N" + std::to_string(i)).c_str());

  release_symbols();
  release_init_exit();
  EXPECT_EQ(symbol_count(), 0u);
  EXPECT_EQ(symbol_at(0), nullptr);
  EXPECT_EQ(find("MAIN"), nullptr);
  EXPECT_EQ(find("N5"), nullptr);
  EXPECT_EQ(init_list().count, 0);

  find_or_create("AGAIN");
  EXPECT_NE(find("AGAIN"), nullptr);
  EXPECT_EQ(find("AGAIN")->handle, 0u);
}

}  // namespace
}  // namespace xbr
