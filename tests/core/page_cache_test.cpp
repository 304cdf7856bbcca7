// Tests of the page cache against a model of its file: random reads and
// writes over a few small pages, so that pages are evicted, written back and
// read again, some next to the one before (the paths for the page last
// used) and some in the page after it (the runs a scan reads and writes,
// in a cache large enough to have them).  Every read is checked byte for
// byte against the model, and the file itself after every flush.
#include "os/page_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "heap_fixture.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/paths.h"

namespace xbr {
namespace {

std::string text_of(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PageCacheTest : public test::HeapTest {};

TEST_F(PageCacheTest, ReadsWritesAndTheFileAgreeWithAModel) {
  constexpr u32 kPage = 64;
  const std::string dir = test::make_temp_dir("pagecache");
  for (u32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::string name = dir + "/file" + std::to_string(seed);
    // Even seeds: four pages, no runs; odd ones: 32 pages and a file of up
    // to 80, read and written mostly in order.
    const bool runs = seed % 2;
    const u32 pages = runs ? 32 : 4;
    std::vector<u8> model(rng() % (runs ? 80 * kPage : 600));  // the file's bytes once everything is written
    for (u8& b : model) b = static_cast<u8>(rng());
    test::write_file(name, text_of(model));
    const Handle h = file_open(name.c_str(), FO_READWRITE | FO_EXCLUSIVE);
    ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
    PageCache c;
    page_cache_open(&c, h, kPage, pages * kPage);
    u64 offset = 0;
    for (int step = 0; step < 20000; ++step) {
      const u32 how = rng() % 8;
      if (how < (runs ? 1u : 4u)) {
        offset = rng() % (model.size() + 2 * kPage);
      } else if (how < (runs ? 4u : 8u)) {
        offset = offset / kPage * kPage + rng() % kPage;  // within the same page
      } else {
        offset = (offset / kPage + 1) * kPage + rng() % kPage;  // in the page after it
        if (offset > model.size() + 2 * kPage) offset = rng() % kPage;
      }
      const u32 count = 1 + rng() % (kPage + kPage / 2);
      const u32 op = rng() % 16;
      if (op < 8) {
        std::vector<u8> got(count, 0xEE);
        const u32 n = page_cache_read(&c, offset, got.data(), count);
        const u32 expected = offset >= model.size() ? 0 : static_cast<u32>(std::min<u64>(count, model.size() - offset));
        ASSERT_EQ(n, expected) << "read of " << count << " at " << offset;
        ASSERT_EQ(std::vector<u8>(got.begin(), got.begin() + n),
                  std::vector<u8>(model.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(offset, model.size())),
                                  model.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(offset, model.size()) + n)))
            << "read of " << count << " at " << offset;
      } else if (op < 15) {
        std::vector<u8> bytes(count);
        for (u8& b : bytes) b = static_cast<u8>(rng());
        ASSERT_EQ(page_cache_write(&c, offset, bytes.data(), count), count) << "write at " << offset;
        if (offset + count > model.size()) model.resize(offset + count, 0);  // a gap reads as zeros
        std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
      } else {
        ASSERT_TRUE(page_cache_flush(&c));
        ASSERT_EQ(test::read_file(name), text_of(model)) << "after step " << step;
      }
    }
    ASSERT_TRUE(page_cache_flush(&c));
    EXPECT_EQ(test::read_file(name), text_of(model));
    page_cache_close(&c);
    EXPECT_TRUE(file_close(h));
  }
}

constexpr u32 kScanPages = 40;

// A scan of a file larger than the cache reads and writes it in runs of
// pages, one transfer each; a run whose transfer fails or falls short
// leaves nothing cached or marked written that is not, and the same calls
// succeed once the fault is gone.
TEST_F(PageCacheTest, AScanGoesInRunsOfPagesThatSurviveFailedTransfers) {
  using platform::FileCall;
  constexpr u32 kPage = 64, kRecord = 16;
  const std::string dir = test::make_temp_dir("pagecache-runs");
  const std::string name = dir + "/file";
  std::mt19937 rng(7);
  std::vector<u8> model(kScanPages * kPage);
  for (u8& b : model) b = static_cast<u8>(rng());
  test::write_file(name, text_of(model));
  const Handle h = file_open(name.c_str(), FO_READWRITE | FO_EXCLUSIVE);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  PageCache c;
  page_cache_open(&c, h, kPage, 32 * kPage);
  // Reads (and writes back changed) the records of the first `pages` pages.
  auto scan = [&](bool write, u32 pages = kScanPages) {
    for (u32 at = 0; at < pages * kPage; at += kRecord) {
      u8 got[kRecord];
      if (page_cache_read(&c, at, got, kRecord) != kRecord) return false;
      if (std::memcmp(got, model.data() + at, kRecord) != 0) return false;
      if (write) {
        ++model[at];
        ++got[0];
        if (page_cache_write(&c, at, got, kRecord) != kRecord) return false;
      }
    }
    return true;
  };

  platform::count_file_calls(true);
  ASSERT_TRUE(scan(false));
  EXPECT_LE(platform::file_calls(FileCall::READ), kScanPages / kRunPages);
  ASSERT_TRUE(scan(true));
  ASSERT_TRUE(page_cache_flush(&c));
  EXPECT_LE(platform::file_calls(FileCall::WRITE), kScanPages / 2);
  platform::count_file_calls(false);
  EXPECT_EQ(test::read_file(name), text_of(model));

  struct Fault {
    const char* what;
    FileCall call;
    u32 error;
  };
  const Fault faults[] = {
      {"a failed read", FileCall::READ, platform::ERROR_GEN_FAILURE},
      {"a short read", FileCall::READ, platform::FAULT_SHORT},
      {"a failed write", FileCall::WRITE, platform::ERROR_GEN_FAILURE},
      {"a short write", FileCall::WRITE, platform::FAULT_SHORT},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    page_cache_close(&c);
    page_cache_open(&c, h, kPage, 32 * kPage);
    if (f.call == FileCall::READ) {
      // Failed again and again, a run's read leaves its slots free, so
      // that the cache still has room for the scan after it.
      for (int again = 0; again < 6; ++again) {
        platform::arm_file_fault({f.call, 1, false, f.error});
        u8 got[kRecord];
        // A short read is the file's end as far as the cache can tell.
        const u32 n = page_cache_read(&c, 0, got, kRecord);
        EXPECT_TRUE(n == kTransferFailed || n == kRecord) << n;
        platform::clear_file_faults();
        if (n == kRecord) page_cache_reset(&c);  // what was read short is forgotten
      }
      EXPECT_TRUE(scan(false));
    } else {
      // Dirty pages that fit the cache, so that the flush meets the fault.
      platform::clear_file_faults();
      ASSERT_TRUE(scan(true, 24));
      platform::arm_file_fault({f.call, 1, false, f.error});
      const bool flushed = page_cache_flush(&c);
      platform::clear_file_faults();
      EXPECT_FALSE(flushed);
      EXPECT_TRUE(page_cache_flush(&c));
      EXPECT_EQ(test::read_file(name), text_of(model));
    }
  }
  page_cache_close(&c);
  EXPECT_TRUE(file_close(h));
}

}  // namespace
}  // namespace xbr
