// A started run-time for in-process tests: the program is assembled from
// text, linked by the real start-up, and shut down after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "app/program.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "asm/assembler.h"
#include "support/paths.h"
#include "values/item.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {

class RuntimeTest : public ::testing::Test {
 protected:
  // Assembles, installs and starts; message boxes go to a log in a scratch
  // directory, which is also the current directory for "Error.txt".
  void start(const std::string& source);
  // The same with the bundled system modules linked behind the program, as
  // `xbr run` links them.
  void start_with_system(const std::string& source);
  void start_sources(const std::vector<SourceText>& sources);
  void TearDown() override;

  // Calls a procedure of the program with the given arguments and returns
  // the ReturnItem (the call's result).
  Item call(const char* name, const std::vector<Item>& args = {});
  // The message boxes shown so far, one JSON line each.
  std::vector<std::string> boxes() const;

  std::string dir_;
  bool started_ = false;
};

Item nil_item();
Item long_item(i32 v);
Item logical_item(bool v);
Item date_item(u32 day);
Item string_literal(const char* text);
// The text of a string Item.
std::string text_of(const Item& it);

}  // namespace xbr::test
