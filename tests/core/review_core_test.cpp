// Faults found on review of the values and the virtual machine, each kept
// with the case that showed it.
//
// Element vectors: an array so long that its vector's bytes pass a 32-bit
// size must be the fatal memory error, never a small block written past its
// end.
//
// Error objects: the messages of class "ERROR" read their elements by
// number, and code may shrink the object with ASIZE; what lies past the
// length is no longer scanned by the collector.
#include <gtest/gtest.h>

#include <string>

#include "core/symbols.h"
#include "errors/error_object.h"
#include "runtime_fixture.h"
#include "support/paths.h"
#include "values/arrays.h"
#include "values/classes.h"
#include "values/heap.h"
#include "vm/calls.h"

namespace xbr::test {
namespace {

class ReviewCoreTest : public RuntimeTest {
 protected:
  void SetUp() override { start("module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"); }
};

// (n + 64) × 16 bytes wraps to 0 for the first and 1,024 for the second; a
// resize to 2^28 asks for (2^28 + 64 + 64) × 16, which wraps to 2,048.
TEST_F(ReviewCoreTest, ElementVectorTooLargeForItsSizeIsTheMemoryError) {
  struct Case {
    const char* name;
    void (*grow)();
  };
  const Case cases[] = {
      {"new exactly 2^32 bytes", [] { new_array(0x0FFFFFC0u); }},
      {"new just past 2^32 bytes", [] { new_array(0x10000000u); }},
      {"resize", [] {
         new_array(0);
         *push_slot() = return_item();
         array_resize(stack_top(), 0x10000000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir_ + "/Error.txt").c_str());
    EXPECT_EXIT(c.grow(), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(read_file(dir_ + "/Error.txt").find("5304"), std::string::npos);
  }
}

// The answer of a message sent to obj with no arguments.
Item send(const Item& obj, const char* message) {
  push_symbol(find_or_create(message));
  *push_slot() = obj;
  Item* frame = areas.top - 1;
  perform_call(0, CallKind::SEND, resolve_message(frame[1], frame[0].v.sym));
  Item r = stack_top();
  pop();
  return r;
}

// An error object cut down to nothing, its old strings collected: every
// getter answers as for a missing element instead of reading freed bodies.
TEST_F(ReviewCoreTest, ErrorGettersOfAShrunkObjectAnswerNothing) {
  new_error_object();
  Item* obj = pool_alloc(&return_item());
  array_resize(*obj, -7);
  collect_now();
  for (const char* m : {"DESCRIPTION", "SUBSYSTEM", "OPERATION", "FILENAME", "ARGS", "CARGO"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(send(*obj, m).type, T_NIL);
  }
  for (const char* m : {"GENCODE", "SUBCODE", "SEVERITY", "TRIES"}) {
    SCOPED_TRACE(m);
    const Item r = send(*obj, m);
    EXPECT_EQ(r.type, T_LONG);
    EXPECT_EQ(r.v.l, 0);
  }
  EXPECT_EQ(send(*obj, "CANRETRY").v.u, 0u);
  pool_release(obj);
}

}  // namespace
}  // namespace xbr::test
