// A fresh memory system for tests of the layers below the run-time: every
// test starts on an empty heap and gives back all it took.
#pragma once

#include <gtest/gtest.h>

#include "core/memory.h"

namespace xbr::test {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = MemoryState{};
    ASSERT_TRUE(heap_start());
  }
  void TearDown() override { mem_release_all(); }
};

}  // namespace xbr::test
