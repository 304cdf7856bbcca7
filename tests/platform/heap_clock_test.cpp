// The private heap (with fault injection) and the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/heap.h"

namespace xbr::platform {
namespace {

// Tests the private heap, its injected allocation failures and the clock calls. Each heap test has
// a heap of its own, but the failure counter is set without naming a heap, so TearDown switches it
// off with -1 before it can reach the next test.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { heap = HeapCreate(0, 4096, 0); }
  void TearDown() override {
    heap_fail_after(-1);
    HeapDestroy(heap);
  }
  HeapHandle heap = nullptr;
};

TEST_F(HeapTest, AllocReallocFreeKeepContents) {
  ASSERT_NE(heap, nullptr);
  char* p = static_cast<char*>(HeapAlloc(heap, 0, 6));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "hello", 6);
  // Growing from 6 to 100000 bytes may move the block, so the old pointer is replaced by the
  // result.
  p = static_cast<char*>(HeapReAlloc(heap, 0, p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  EXPECT_TRUE(HeapFree(heap, 0, p));
}

TEST_F(HeapTest, ZeroByteBlocksAreDistinct) {
  // Null means failure, so even an empty block needs an address, and one of its own.
  void* a = HeapAlloc(heap, 0, 0);
  void* b = HeapAlloc(heap, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  HeapFree(heap, 0, a);
  HeapFree(heap, 0, b);
}

TEST_F(HeapTest, FailAfterCountsAllocationsAndReallocations) {
  // Two requests may pass: the allocation takes the first, the reallocation the second, and the
  // third is refused.
  heap_fail_after(2);
  void* a = HeapAlloc(heap, 0, 8);
  ASSERT_NE(a, nullptr);
  void* grown = HeapReAlloc(heap, 0, a, 16);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
  // A refused reallocation leaves the block as it was.
  static_cast<char*>(grown)[15] = 'z';
  EXPECT_EQ(HeapReAlloc(heap, 0, grown, 32), nullptr);
  EXPECT_EQ(static_cast<char*>(grown)[15], 'z');
  EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);  // still refused
  heap_fail_after(-1);
  void* c = HeapAlloc(heap, 0, 8);
  EXPECT_NE(c, nullptr);
  HeapFree(heap, 0, c);
  HeapFree(heap, 0, grown);
}

TEST_F(HeapTest, FailAfterZeroRefusesTheNextOne) {
  heap_fail_after(0);
  EXPECT_EQ(HeapAlloc(heap, 0, 1), nullptr);
}

TEST(Clock, LocalTimeAgreesWithTheHostClock) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(st.wYear, local.tm_year + 1900);
  EXPECT_EQ(st.wMonth, local.tm_mon + 1);
  EXPECT_EQ(st.wDayOfWeek, local.tm_wday);  // 0 = Sunday
  EXPECT_LE(st.wMilliseconds, 999);
  // Same minute, unless the minute turned between the two readings.
  const int a = st.wHour * 60 + st.wMinute, b = local.tm_hour * 60 + local.tm_min;
  // The host clock is read second, so b may be one minute ahead. Adding 1440 keeps the difference
  // positive when the hour count wraps: a = 1439 and b = 0 give 1.
  EXPECT_LE((b - a + 1440) % 1440, 1);
}

TEST(Clock, SleepWaitsAtLeastTheTimeAsked) {
  auto start = std::chrono::steady_clock::now();
  Sleep(30);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count();
  // 30 ms is the promise; the wide upper bound leaves room for a busy machine.
  EXPECT_GE(ms, 30);
  EXPECT_LT(ms, 2000);
}

}  // namespace
}  // namespace xbr::platform
