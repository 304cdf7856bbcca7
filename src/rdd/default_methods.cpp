// The default MethodTable: what a driver inherits for every slot it does not
// override.  Most slots raise the unsupported error through the area's error
// operation; the ones below do real work on the base WorkArea, and the
// registration, relation, filter and scope defaults (workareas.cpp,
// relations.cpp, scopes.cpp) are installed with them.
#include <cstring>

#include "core/memory.h"
#include "core/national.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "core/error_descriptor.h"
#include "errors/raise.h"
#include "core/exit.h"
#include "macro/evaluate.h"
#include "rdd/database.h"
#include "rdd/default_methods.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// One unsupported function per slot signature.
template <typename F>
struct Unsupported;
template <typename... A>
struct Unsupported<u16 (*)(WorkArea*, A...)> {
  // The specialisation matches a slot's function pointer type and peels off its parameter list, so
  // call has the slot's exact signature, ignores its arguments and raises. Slots with the same
  // signature share one function, and default_error relies on being able to compare its address.
  static u16 call(WorkArea* wa, A...) { return raise_unsupported(wa); }
};
#define XBR_UNSUPPORTED(name) Unsupported<decltype(MethodTable::name)>::call

u16 default_bof(WorkArea* wa, u16* out) {
  *out = wa->bof != 0;
  return 0;
}

u16 default_eof(WorkArea* wa, u16* out) {
  *out = wa->eof != 0;
  return 0;
}

u16 default_found(WorkArea* wa, u16* out) {
  *out = wa->found != 0;
  return 0;
}

// Moves one visible record at a time: each pass takes one raw step, then lets skipFilter run on to
// a record that passes. A count of -3 gives step -1 and counts -3, -2, -1, 0, so three passes
// unless BOF, EOF or an error ends the loop sooner.
u16 default_skip(WorkArea* wa, i32 count) {
  // A zero count goes to the driver alone; no filter is applied and the top and bottom marks stay.
  if (count == 0) return wa->methods->skipRaw(wa, 0);
  // skipFilter reads these marks to tell a go-top or go-bottom from a plain skip, so they must be
  // cleared before the first step.
  wa->top = wa->bottom = 0;
  const i32 step = count > 0 ? 1 : -1;
  u16 status;
  do {
    status = wa->methods->skipRaw(wa, step);
    if (status == 0) status = wa->methods->skipFilter(wa, step);
    count -= step;
  } while (!wa->bof && !wa->eof && count != 0 && status == 0);
  // Both flags set after a backward skip: no visible record at all, and the
  // area is on the phantom record, where EOF holds.
  if (step < 0) {
    if (!wa->bof || !wa->eof) wa->eof = 0;
  } else {
    wa->bof = 0;
  }
  return status;
}

// Starting from the current record, moves in the given direction until a record passes both the
// filter and the deleted test, or the file ends. A record that already passes is not left.
u16 default_skip_filter(WorkArea* wa, i32 direction) {
  // Both marks are taken before the loop, so the choice made after it rests on their values at
  // entry, whatever skipRaw does to them.
  const u32 was_top = wa->top;
  const u32 was_bottom = wa->bottom;
  // Nonzero means keep looking: the current record is rejected, or not yet judged. The loop ends
  // when this becomes 0.
  u16 keep = 1;
  u16 status = 0;
  while (keep && !wa->eof && !wa->bof && status == 0) {
    if (!wa->filterBlock) {
      keep = 0;
    } else {
      // The filter block must see this area as the selected one. The previous selection is put
      // back before the status is looked at, so a failed evaluation restores it too.
      u16 previous = SelectArea(wa->area);
      u16 r = eval_block0(*wa->filterBlock);
      SelectArea(previous);
      if (r != 0) {
        status = r;
      } else {
        // Anything but a logical false, a number say, accepts the record.
        const Item& v = return_item();
        keep = v.type == T_LOGICAL && v.v.u == 0;
      }
    }
    // Asked only for a record the filter accepted; a deleted record sets keep back to 1 and so is
    // passed over.
    if (status == 0 && !keep && settings.logical[SET_DELETED]) status = wa->methods->deleted(wa, &keep);
    // The raw step is needed here: default_skip would call skipFilter again from inside its own
    // loop.
    if (keep && !wa->bof && !wa->eof && status == 0) status = wa->methods->skipRaw(wa, direction);
  }
  if (status == 0) {
    if (was_top && wa->eof) {
      wa->bof = 1;  // the scope holds no visible record
    } else if (was_bottom && wa->bof) {
      wa->eof = 1;
    } else if (wa->bof && direction < 0) {
      // Back at the top; EOF stays as go-top left it, set when no record
      // is visible at all.
      status = wa->methods->goTop(wa);
      // Set after goTop, because the caller must still see that the skip ran off the beginning,
      // whatever goTop did to the flag.
      wa->bof = 1;
    }
  }
  return status;
}

// Fields are appended up to the extent, so setFieldExtent has to come first; a field beyond it is
// ignored with status 0. The record keeps a symbol, not the caller's name pointer.
u16 default_add_field(WorkArea* wa, FieldInfo* field) {
  if (wa->fieldCount >= wa->fieldExtent) return 0;
  FieldRecord& f = wa->fields[wa->fieldCount++];
  f.type = field->type;
  f.type_ext = field->typeExt;
  f.len = field->len;
  f.dec = field->dec;
  f.name = find_or_create(field->name);
  return 0;
}

// Each element {cName, cType, nLen, nDec}; a malformed one ends the loop with
// status 1 (no error is raised here).
u16 default_create_fields(WorkArea* wa, Item* structure) {
  const u32 n = array_len(*structure);
  // The extent and field numbers are u16, so 65536 elements or more are refused before anything is
  // allocated.
  if (n > 0xFFFF) return 1;
  u16 status = wa->methods->setFieldExtent(wa, static_cast<u16>(n));
  Item* element = pool_alloc(nullptr);
  Item* part = pool_alloc(nullptr);
  for (u32 i = 1; i <= n && status == 0; ++i) {
    // Assumed malformed until addField gives its own status; each break below therefore leaves 1,
    // and both pool items are still released.
    status = 1;
    if (!array_get(*structure, i, MASK_ANY, *element) || !element->is_array()) break;
    if (!array_get(*element, 2, MASK_STRING, *part) || part->length() == 0) break;
    // Taken out now because part is reused for the name further down.
    const u8 letter = static_cast<u8>(string_text(*part)[0]);
    Item len, dec;
    if (!array_get(*element, 3, MASK_NUMERIC, len) || !array_get(*element, 4, MASK_NUMERIC, dec)) break;
    if (!array_get(*element, 1, MASK_STRING, *part) || part->length() == 0) break;
    FieldInfo info{};
    switch (letter) {
      case 'C': case 'c': info.type = T_STRING; break;
      case 'D': case 'd': info.type = T_DATE; break;
      case 'F': case 'f': info.type = T_DOUBLE; info.typeExt = 70; break;
      case 'L': case 'l': info.type = T_LOGICAL; break;
      case 'M': case 'm': info.type = T_MEMO; break;
      case 'N': case 'n': info.type = T_DOUBLE; break;
      // An unknown letter is not refused here: it reaches addField as type 0, which
      // default_field_info later reports as "U".
      default: info.type = 0;
    }
    const i32 l = to_int32(len), d = to_int32(dec);
    // Widths beyond a u16 cannot be described: they are given as 0, which
    // the driver's create refuses.
    info.len = static_cast<u16>(l >= 0 && l <= 0xFFFF ? l : 0);
    // Zero is an ordinary number of decimals, so one out of range is given as 0xFFFF instead: -1
    // becomes 65535.
    info.dec = static_cast<u16>(d >= 0 && d <= 0xFFFF ? d : 0xFFFF);
    const u32 name_length = part->length();
    char* name = static_cast<char*>(mem_alloc(name_length + 1));
    const u8* text = reinterpret_cast<const u8*>(string_text(*part));
    for (u32 k = 0; k < name_length; ++k) name[k] = static_cast<char>(Upper(text[k]));
    name[name_length] = 0;
    info.name = name;
    status = wa->methods->addField(wa, &info);
    // The upper-case copy lives only for the call, so an addField override must not keep
    // info.name.
    mem_free(name);
  }
  pool_release(part);
  pool_release(element);
  return status;
}

u16 default_field_count(WorkArea* wa, u16* out) {
  *out = wa->fieldCount;
  return 0;
}

u16 default_field_info(WorkArea* wa, u16 fieldNo, u16 what, Item* out) {
  // Field numbers start at 1 and the array at 0. A number out of range gives status 1 with no
  // error raised and leaves out untouched.
  if (fieldNo == 0 || fieldNo > wa->fieldCount) return 1;
  const FieldRecord& f = wa->fields[fieldNo - 1];
  switch (what) {
    case 1:
      push_cstring(symbol_name(f.name));
      break;
    case 2: {
      const char* letter = "U";
      if (f.type == T_STRING) letter = "C";
      else if (f.type == T_MEMO) letter = "M";
      else if (f.type == T_LONG || f.type == T_DOUBLE) letter = "N";
      else if (f.type == T_DATE) letter = "D";
      else if (f.type == T_LOGICAL) letter = "L";
      push_string(letter, 1);
      break;
    }
    case 3:
      push_long(f.len);
      break;
    case 4:
      push_long(f.dec);
      break;
    default:
      // Returns before the pop below, since this branch has pushed nothing.
      return raise_unsupported(wa);
  }
  pop_into(*out);
  return 0;
}

// Copies at most 10 characters, so the buffer needs 11 bytes; a 12-character name loses its last
// two. For a field number out of range the buffer is left as it was and the status is still 0.
u16 default_field_name(WorkArea* wa, u16 fieldNo, char* buffer) {
  if (fieldNo == 0 || fieldNo > wa->fieldCount) return 0;
  const char* name = symbol_name(wa->fields[fieldNo - 1].name);
  u32 n = 0;
  while (n < 10 && name[n]) {
    buffer[n] = name[n];
    ++n;
  }
  buffer[n] = 0;
  return 0;
}

u16 default_rec_info(WorkArea* wa, Item* id, u16 what, Item* out) {
  if (what == 1 || what == 2 || what == 5) {
    set_logical(*out, false);
    return 0;
  }
  if (what == 4) {
    *out = *id;
    return 0;
  }
  return raise_unsupported(wa);
}

u16 default_set_field_extent(WorkArea* wa, u16 count) {
  wa->fieldExtent = count;
  wa->fields = static_cast<FieldRecord*>(mem_alloc_zero(static_cast<u32>(count) * sizeof(FieldRecord)));
  return 0;
}

// The buffer holds at least 59 bytes: a name of 58 characters and its zero.
u16 default_alias(WorkArea* wa, char* buffer) {
  // Without an alias the buffer is not written, yet the status is 0.
  if (wa->alias) std::strcpy(buffer, symbol_name(wa->alias));
  return 0;
}

u16 default_new_area(WorkArea* wa) {
  // default_compile and default_eval_block both store through this item, so it must exist before
  // either runs.
  wa->result = pool_alloc(nullptr);
  return 0;
}

u16 default_struct_size(WorkArea*, u16* out) {
  *out = sizeof(WorkArea);
  return 0;
}

u16 default_info(WorkArea* wa, u16 what, Item* out) {
  switch (what) {
    case 1:
    case 2: set_logical(*out, false); return 0;
    case 22: {
      i32 n = 0;
      for (Relation* r = wa->relations; r; r = r->next) ++n;
      set_long(*out, n, 10);
      return 0;
    }
    case 26: set_logical(*out, wa->bof != 0); return 0;
    case 27: set_logical(*out, wa->eof != 0); return 0;
    case 28:
      if (wa->locateScope[1]) *out = *wa->locateScope[1];
      else set_literal_string(*out, "", 0);
      return 0;
    case 29: set_logical(*out, wa->found != 0); return 0;
    case 30: set_long(*out, wa->fieldCount, 10); return 0;
    case 33:
      if (wa->alias) {
        push_cstring(symbol_name(wa->alias));
        pop_into(*out);
      } else {
        set_nil(*out);
      }
      return 0;
    case 102: set_double(*out, 3.0, 0, settings.number[SET_DECIMALS]); return 0;
    // An unknown code gives nil and status 1 without raising, unlike the field and record queries
    // above.
    default: set_nil(*out); return 1;
  }
}

// Texts longer than a key or filter expression may be are refused with an
// error the program can handle, not an end of the run.
u16 default_compile(WorkArea* wa, char* expression) {
  if (!expression) fatal(1254);
  // A text of exactly kMaxExpression characters is still accepted.
  if (std::strlen(expression) > kMaxExpression) {
    ErrorDescriptor d{};
    d.severity = 2;
    d.gencode = 1;
    d.subcode = 1027;
    d.operation = "compile";
    return wa->methods->error(wa, &d);
  }
  // The compiled block replaces whatever an earlier compile or evaluation left in the area's
  // result.
  return compile_expression(expression, wa->result);
}

// Evaluates the block with this area selected and leaves the value in wa->result, or nil there
// when the evaluation fails.
u16 default_eval_block(WorkArea* wa, Item* block) {
  const u16 previous = SelectArea(wa->area);
  const u16 status = eval_block0(*block);
  SelectArea(previous);
  if (status != 0) {
    set_nil(*wa->result);
    return status;
  }
  // Worked on as a copy, so normalising a number without a width does not alter the return item
  // itself.
  Item value = return_item();
  if ((value.type & MASK_NUMERIC) && value.width == 0) normalise_number(value);
  *wa->result = value;
  return 0;
}

u16 default_order_info(WorkArea*, u16, OrderInfo*) { return 0; }

u16 default_error(WorkArea* wa, ErrorDescriptor* d) {
  char name[64];
  if (!d->subsystem) {
    std::strcpy(name, "???DRIVE");
    // An area that still has the unsupported sysName must not be asked: the call would raise
    // through this same error operation and recurse without end. The placeholder name stays
    // instead.
    if (wa->methods->sysName != XBR_UNSUPPORTED(sysName)) wa->methods->sysName(wa, name);
    d->subsystem = name;
  }
  u16 status = raise_plain(*d);
  // The name buffer ends with this function, so the descriptor must not go on pointing to it; a
  // subsystem the caller supplied is kept.
  if (d->subsystem == name) d->subsystem = nullptr;
  return status;
}

// Every slot is first filled with its unsupported function and the working defaults are then laid
// over them, so the assignments must follow the macro pass. A slot newly added to the list raises
// until it is given a default here.
constexpr MethodTable make_defaults() {
  MethodTable t{};
#define XBR_SET_UNSUPPORTED(index, name, ...) t.name = XBR_UNSUPPORTED(name);
  XBR_METHOD_SLOTS(XBR_SET_UNSUPPORTED)
#undef XBR_SET_UNSUPPORTED
  t.bof = default_bof;
  t.eof = default_eof;
  t.found = default_found;
  t.skip = default_skip;
  t.skipFilter = default_skip_filter;
  t.addField = default_add_field;
  t.createFields = default_create_fields;
  t.fieldCount = default_field_count;
  t.fieldInfo = default_field_info;
  t.fieldName = default_field_name;
  t.recInfo = default_rec_info;
  t.setFieldExtent = default_set_field_extent;
  t.alias = default_alias;
  t.newArea = default_new_area;
  t.structSize = default_struct_size;
  t.orderInfo = default_order_info;
  t.error = default_error;
  t.info = default_info;
  t.compile = default_compile;
  t.evalBlock = default_eval_block;
  t.open = register_area;
  t.create = register_area;
  t.close = default_close;
  t.release = default_release;
  t.dbEval = default_db_eval;
  t.trans = default_trans;
  t.transRec = default_trans_rec;
  t.childStart = default_child_start;
  t.childEnd = default_child_end;
  t.syncChildren = default_sync_children;
  t.clearRel = default_clear_rel;
  t.relArea = default_rel_area;
  t.relEval = default_rel_eval;
  t.relText = default_rel_text;
  t.setRel = default_set_rel;
  t.clearFilter = default_clear_filter;
  t.clearLocate = default_clear_locate;
  t.filterText = default_filter_text;
  t.setFilter = default_set_filter;
  t.setLocate = default_set_locate;
  return t;
}

// Built at compile time, so the table is ready even for code that runs during static
// initialisation.
constexpr MethodTable kDefaults = make_defaults();

}  // namespace

const MethodTable& default_methods() { return kDefaults; }

// Goes through the area's own error slot, so a driver's override sees it. The subsystem is left
// null for default_error to fill with the driver's name.
u16 raise_unsupported(WorkArea* wa) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 30;
  return wa->methods->error(wa, &d);
}

}  // namespace xbr
