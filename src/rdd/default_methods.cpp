// The default MethodTable: what a driver inherits for every slot it does not
// override.  Most slots raise the unsupported error through the area's error
// operation; the ones below do real work on the base WorkArea.
//
// Still raising the unsupported error until the workarea, relation and
// filter work arrives: createFields, info, close, create, open, release,
// dbEval, trans, transRec, childEnd, childStart, syncChildren, clearRel,
// relArea, relEval, relText, setRel, clearFilter, clearLocate, filterText,
// setFilter, setLocate, compile, evalBlock.
#include <cstring>

#include "core/memory.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "core/error_descriptor.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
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

u16 default_skip(WorkArea* wa, i32 count) {
  if (count == 0) return wa->methods->skipRaw(wa, 0);
  wa->top = wa->bottom = 0;
  const i32 step = count > 0 ? 1 : -1;
  u16 status;
  do {
    status = wa->methods->skipRaw(wa, step);
    if (status == 0) status = wa->methods->skipFilter(wa, step);
    count -= step;
  } while (!wa->bof && !wa->eof && count != 0 && status == 0);
  if (step < 0)
    wa->eof = 0;
  else
    wa->bof = 0;
  return status;
}

u16 default_skip_filter(WorkArea* wa, i32 direction) {
  const u32 was_top = wa->top;
  const u32 was_bottom = wa->bottom;
  u16 keep = 1;
  u16 status = 0;
  while (keep && !wa->eof && !wa->bof && status == 0) {
    if (!wa->filterBlock) {
      keep = 0;
    } else {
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
    if (status == 0 && !keep && settings.logical[SET_DELETED]) status = wa->methods->deleted(wa, &keep);
    if (keep && !wa->bof && !wa->eof && status == 0) status = wa->methods->skipRaw(wa, direction);
  }
  if (status == 0) {
    if (was_top && wa->eof) {
      wa->bof = 1;  // the scope holds no visible record
    } else if (was_bottom && wa->bof) {
      wa->eof = 1;
    } else if (wa->bof && direction < 0) {
      status = wa->methods->goTop(wa);
      wa->bof = 1;
      wa->eof = 0;
    }
  }
  return status;
}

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

u16 default_field_count(WorkArea* wa, u16* out) {
  *out = wa->fieldCount;
  return 0;
}

u16 default_field_info(WorkArea* wa, u16 fieldNo, u16 what, Item* out) {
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
      return raise_unsupported(wa);
  }
  pop_into(*out);
  return 0;
}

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
  if (wa->alias) std::strcpy(buffer, symbol_name(wa->alias));
  return 0;
}

u16 default_new_area(WorkArea* wa) {
  wa->result = pool_alloc(nullptr);
  return 0;
}

u16 default_struct_size(WorkArea*, u16* out) {
  *out = sizeof(WorkArea);
  return 0;
}

u16 default_order_info(WorkArea*, u16, OrderInfo*) { return 0; }

u16 default_error(WorkArea* wa, ErrorDescriptor* d) {
  char name[64];
  if (!d->subsystem) {
    std::strcpy(name, "???DRIVE");
    if (wa->methods->sysName != XBR_UNSUPPORTED(sysName)) wa->methods->sysName(wa, name);
    d->subsystem = name;
  }
  u16 status = raise_plain(*d);
  if (d->subsystem == name) d->subsystem = nullptr;
  return status;
}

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
  return t;
}

constexpr MethodTable kDefaults = make_defaults();

}  // namespace

const MethodTable& default_methods() { return kDefaults; }

u16 raise_unsupported(WorkArea* wa) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 30;
  return wa->methods->error(wa, &d);
}

}  // namespace xbr
