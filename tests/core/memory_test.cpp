// The tracked allocator: list order in both directions, the byte counters,
// the wholesale release and the fatal stop on an exhausted heap.
#include <gtest/gtest.h>

#include <vector>

#include "app/lifecycle.h"
#include "core/memory.h"
#include "heap_fixture.h"
#include "console/error_output.h"
#include "platform/heap.h"
#include "support/paths.h"

namespace xbr {
namespace {

// Walks the list from the head (newest) following next, checking that every
// block's prev points back at the one before it.
std::vector<void*> walk() {
  std::vector<void*> order;
  // Starts as null, so the walk also requires the head to have no previous block.
  const MemBlock* prev = nullptr;
  for (const MemBlock* b = memory.head; b; b = b->next) {
    EXPECT_EQ(b->prev, prev);
    // The payload follows its header directly, so adding the header size gives the address that
    // mem_alloc returned, which the tests compare against.
    order.push_back(const_cast<u8*>(reinterpret_cast<const u8*>(b)) + sizeof(MemBlock));
    prev = b;
  }
  return order;
}

class MemoryTest : public test::HeapTest {};

TEST_F(MemoryTest, ZeroSizedBlocksAreDistinct) {
  void* a = mem_alloc(0);
  void* b = mem_alloc(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  // The counter covers requested bytes and not headers, so two empty blocks with different
  // addresses still add up to zero.
  EXPECT_EQ(bytes_in_use(), 0u);
}

TEST_F(MemoryTest, FreeingTheMiddleBlockRelinksTheList) {
  void* first = mem_alloc(10);
  void* second = mem_alloc(20);
  void* third = mem_alloc(30);
  mem_free(second);
  EXPECT_EQ(walk(), (std::vector<void*>{third, first}));
  EXPECT_EQ(bytes_in_use(), 40u);
  // The peak keeps 10+20+30 = 60 after the use has dropped to 40.
  EXPECT_EQ(peak_bytes(), 60u);
  mem_free(nullptr);
  EXPECT_EQ(bytes_in_use(), 40u);
}

TEST_F(MemoryTest, ReallocKeepsTheListWalkableAndCountsTheChange) {
  void* a = mem_alloc(8);
  void* b = mem_alloc(8);
  void* c = mem_alloc(8);
  static_cast<char*>(b)[0] = 'x';
  // If the block moves, both neighbours must be pointed at the new address, or walk() would meet a
  // stale link.
  void* b2 = mem_realloc(b, 100000);  // a middle block, likely moved
  EXPECT_EQ(static_cast<char*>(b2)[0], 'x');
  // Here memory.head has to follow the block as well.
  void* c2 = mem_realloc(c, 50000);   // the head
  EXPECT_EQ(walk(), (std::vector<void*>{c2, b2, a}));
  EXPECT_EQ(bytes_in_use(), 8u + 100000u + 50000u);
  void* shrunk = mem_realloc(b2, 4);
  EXPECT_EQ(walk(), (std::vector<void*>{c2, shrunk, a}));
  EXPECT_EQ(bytes_in_use(), 8u + 4u + 50000u);
}

TEST_F(MemoryTest, ReleaseAllFreesEveryListedBlock) {
  // Sizes run from 0 to 693, so the release also meets an empty block.
  for (int i = 0; i < 100; ++i) mem_alloc(static_cast<u32>(i * 7));
  EXPECT_GT(bytes_in_use(), 0u);
  mem_release_all();
  EXPECT_EQ(memory.head, nullptr);
  EXPECT_EQ(bytes_in_use(), 0u);
  ASSERT_TRUE(heap_start());
}

TEST_F(MemoryTest, AbsurdSizeIsTheFatalHeapError) {
  std::string dir = test::make_temp_dir("mem");
  // The block runs in a child process, so its directory and environment changes do not reach the
  // test; the parent then reads the file the child left.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(9);
        setenv("XBR_MSGBOX_LOG", (dir + "/boxes.log").c_str(), 1);
        install_exits();
        console_start();
        mem_alloc(0xFFFFFFF0u);
      },
      ::testing::ExitedWithCode(1), "");
  std::string log = test::read_file(dir + "/Error.txt");
  EXPECT_EQ(log, "  Error no recuperable 5304: Error interno\r\n");
}

TEST_F(MemoryTest, RefusedHeapAllocationIsFatal) {
  std::string dir = test::make_temp_dir("mem");
  // The refusal is armed after console_start(), directly before the allocation, so start-up is not
  // what fails.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(9);
        setenv("XBR_MSGBOX_LOG", (dir + "/boxes.log").c_str(), 1);
        install_exits();
        console_start();
        platform::heap_fail_after(0);
        mem_alloc(16);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(test::read_file(dir + "/Error.txt").find("5304: Error interno"), std::string::npos);
}

}  // namespace
}  // namespace xbr
