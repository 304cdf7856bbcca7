// Deep copies of values out of the other run-time's memory (bridge_copy.h).
//
// The copy is made without recursion: every array met for the first time
// gets its copy at once (stored where it belongs, so that it is reachable
// from the pushed root before the next allocation can run the collector),
// and its elements are filled in later from a list of pending arrays.
#include "app/bridge_copy.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr int kReferenceDepth = 8;  // references of references, followed at most

struct PendingArray {
  HeapObject* own;
  const HeapObject* foreign;
};

class ForeignCopier {
 public:
  // Writes the copy of src into dst, a slot reachable from a root.
  void copy(const Item& src, Item& dst) {
    const Item* s = &src;
    for (int depth = 0; s->type == T_REF && depth < kReferenceDepth; ++depth) {
      if (!s->v.ref) break;
      s = s->v.ref;
    }
    switch (s->type) {
      case T_NIL:
      case T_WORD:
      case T_LONG:
      case T_DOUBLE:
      case T_DATE:
      case T_LOGICAL:
        dst = *s;
        dst.aux = 0;
        return;
      case T_STRING:
      case T_MEMO:
        copy_string(*s, dst);
        return;
      default:
        break;
    }
    if (s->is_array() && s->v.obj) {
      copy_array(s->v.obj, dst);
      return;
    }
    set_nil(dst);
  }

  // Fills the arrays copied so far, and those their elements bring.
  void finish() {
    while (!pending_.empty()) {
      const PendingArray p = pending_.back();
      pending_.pop_back();
      const u32 n = p.own->length;
      for (u32 i = 0; i < n; ++i) copy(p.foreign->body.elements[i], p.own->body.elements[i]);
    }
  }

 private:
  void copy_string(const Item& s, Item& dst) {
    const u32 n = s.length();
    const char* text = nullptr;
    if (s.aux == STR_LITERAL) text = s.v.text;
    else if (s.v.obj) text = s.v.obj->body.text;
    char* out = new_string(text ? n : 0);
    if (text && n) std::memcpy(out, text, n);
    dst = return_item();
    dst.type = s.type;
  }

  void copy_array(const HeapObject* foreign, Item& dst) {
    auto known = copies_.find(foreign);
    HeapObject* own;
    if (known != copies_.end()) {
      own = known->second;
    } else {
      own = new_array(foreign->length);
      copies_.emplace(foreign, own);
      pending_.push_back({own, foreign});
    }
    set_nil(dst);
    dst.type = T_ARRAY;
    dst.v.obj = own;
  }

  std::unordered_map<const HeapObject*, HeapObject*> copies_;
  std::vector<PendingArray> pending_;
};

}  // namespace

void push_foreign_copy(const Item& source) {
  Item* slot = push_slot();
  set_nil(*slot);
  ForeignCopier copier;
  copier.copy(source, *slot);
  copier.finish();
}

}  // namespace xbr
