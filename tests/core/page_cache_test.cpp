// Tests of the page cache against a model of its file: random reads and
// writes over a few small pages, so that pages are evicted, written back and
// read again, half of them next to the one before (the paths for the page
// last used).  Every read is checked byte for byte against the model, and
// the file itself after every flush.
#include "os/page_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "heap_fixture.h"
#include "platform/process.h"
#include "support/paths.h"

namespace xbr {
namespace {

std::string text_of(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PageCacheTest : public test::HeapTest {};

TEST_F(PageCacheTest, ReadsWritesAndTheFileAgreeWithAModel) {
  constexpr u32 kPage = 64;
  const std::string dir = test::make_temp_dir("pagecache");
  for (u32 seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::string name = dir + "/file" + std::to_string(seed);
    std::vector<u8> model(rng() % 600);  // the file's bytes once everything is written
    for (u8& b : model) b = static_cast<u8>(rng());
    test::write_file(name, text_of(model));
    const Handle h = file_open(name.c_str(), FO_READWRITE | FO_EXCLUSIVE);
    ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
    PageCache c;
    page_cache_open(&c, h, kPage, 4 * kPage);
    u64 offset = 0;
    for (int step = 0; step < 20000; ++step) {
      if (rng() % 2) {
        offset = rng() % (model.size() + 2 * kPage);
      } else {
        offset = offset / kPage * kPage + rng() % kPage;  // within the same page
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

}  // namespace
}  // namespace xbr
