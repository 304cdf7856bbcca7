/*
 * Brings up a real run-time inside the test process and gives tests short ways to build and read
 * Items. The other two start forms end in start_sources, which sets dir_ and raises started_ only
 * after startup has returned 0. TearDown relies on that flag, and call needs a program already
 * started.
 */
#include "runtime_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/memory.h"
#include "values/heap.h"

namespace xbr::test {

namespace {

std::vector<SourceText> system_sources() {
  std::vector<SourceText> out;
  for (const char* name : {"03-baseinit", "04-errorsys", "05-rddsys", "06-dbfntx", "07-ntxerr", "08-dbfonly"}) {
    std::string path = source_dir() + "/src/sysprocs/" + name + ".xasm";
    out.push_back({path, read_file(path)});
  }
  return out;
}

}  // namespace

void RuntimeTest::start(const std::string& source) { start_sources({{"test.xasm", source}}); }

void RuntimeTest::start_with_system(const std::string& source) {
  std::vector<SourceText> sources = {{"test.xasm", source}};
  for (SourceText& s : system_sources()) sources.push_back(std::move(s));
  start_sources(sources);
}

// A failed ASSERT returns from this function only, so the test body may run on with started_ still
// false.
void RuntimeTest::start_sources(const std::vector<SourceText>& sources) {
  dir_ = make_temp_dir("rt");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  setenv("XBR_MSGBOX_LOG", (dir_ + "/boxes.log").c_str(), 1);
  ImageDef def;
  std::string error;
  ASSERT_TRUE(assemble(sources, def, error)) << error;
  ProgramImage image;
  ASSERT_TRUE(read_module_file(write_module_file(def), image, error)) << error;
  set_program(std::move(image));
  ASSERT_EQ(startup(0), 0);
  started_ = true;
}

void RuntimeTest::TearDown() {
  if (started_) {
    shutdown(1);
    // This state is global and outlives the fixture object, so it is put back for the next test in
    // the process.
    life = LifeState{};
    reset_settings();
    started_ = false;
  }
  unsetenv("XBR_MSGBOX_LOG");
}

// The stack order is symbol, a NIL slot, then the arguments from first to last; two arguments make
// four pushes and DoCall(2).
Item RuntimeTest::call(const char* name, const std::vector<Item>& args) {
  push_symbol(find_or_create(name));
  push_nil();
  for (const Item& a : args) *push_slot() = a;
  DoCall(static_cast<u16>(args.size()));
  return return_item();
}

std::vector<std::string> RuntimeTest::boxes() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_ + "/boxes.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Item nil_item() {
  Item it;
  set_nil(it);
  return it;
}

Item logical_item(bool v) {
  Item it;
  set_logical(it, v);
  return it;
}

Item date_item(u32 day) {
  Item it;
  set_date(it, day);
  return it;
}

Item long_item(i32 v) {
  Item it;
  set_long(it, v, 10);
  return it;
}

Item string_literal(const char* text) {
  Item it;
  set_literal_string(it, text, static_cast<u32>(std::strlen(text)));
  return it;
}

// Takes the length from the Item, so zero bytes inside the text are kept.
std::string text_of(const Item& it) { return std::string(string_text(it), it.length()); }

}  // namespace xbr::test
