// Tables opened beside the current one for one call (side_tables.h).
#include "rdd/side_tables.h"

#include <cstring>

#include "core/error_descriptor.h"
#include "core/exit.h"
#include "core/memory.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "os/file_layer.h"
#include "rdd/driver_registry.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kNoDriver = 1015;

// The lowest free area; none left is the fatal error of a full AreaTable.
u16 free_area() {
  const u16 area = first_free_area();
  if (area == 0) fatal(1101);
  return area;
}

}  // namespace

MethodTable* side_driver(WorkArea* wa, const Item* name) {
  char text[kDriverNameMax + 1] = {};
  // A name of 0 or 1 characters counts as no name and takes the driver of wa.
  if (name && (name->type & MASK_STRING) && name->length() >= 2) {
    // A longer name is cut to kDriverNameMax bytes; the extra zeroed byte of text still ends it.
    const u32 n = name->length() < kDriverNameMax ? name->length() : kDriverNameMax;
    std::memcpy(text, string_text(*name), n);
    if (!driverExists(text)) {
      raise_argument("DBCMD", kNoDriver, 0);
      return nullptr;
    }
  } else {
    wa->methods->sysName(wa, text);
  }
  MethodTable* table = acquireDriver(text);
  if (!table) raise_argument("DBCMD", kNoDriver, 0);
  return table;
}

// Resolves file to the full name the file layer would use, then compares that with the name each
// open area reports.
bool names_open_table(const Item& file, MethodTable* table, const char* given_ext) {
  Item* text = pool_alloc(nullptr);
  // The fallback when no extension is given and the driver answers with no text or one too long
  // for ext.
  char ext[SPLIT_PART_SIZE] = ".dbf";
  if (given_ext) {
    // Copying at most one byte less than the buffer leaves its last byte zero.
    std::strncpy(ext, given_ext, sizeof ext - 1);
  } else if (table->info(nullptr, 9, text) == 0 && (text->type & MASK_STRING) && text->length() < sizeof ext) {
    std::memcpy(ext, string_text(*text), text->length());
    ext[text->length()] = 0;
  }
  // The file found, or where it would be created when it cannot be opened
  // (a table held exclusively cannot): the first candidate name.
  char* name = mem_strndup(string_text(file), file.length());
  ErrorDescriptor d{};
  const Handle h = open_search(name, ext, FO_SEARCH | FO_SHARED, nullptr, &d);
  mem_free(name);
  char full[FILE_NAME_SIZE];
  // Copied out of the shared file_layer before any further file call can change it.
  std::strcpy(full, file_layer.candidate);
  // The handle served only to find the name.
  if (h != platform::INVALID_HANDLE_VALUE) file_close(h);
  bool open = false;
  for (u16 n = 1; n < kAreaCount && !open; ++n) {
    WorkArea* wa = area_table[n];
    if (!wa || wa->methods->info(wa, 10, text) != 0 || !(text->type & MASK_STRING)) continue;
    // The match is byte for byte, so names differing only in case count as different.
    open = text->length() == std::strlen(full) && std::memcmp(string_text(*text), full, text->length()) == 0;
  }
  pool_release(text);
  return open;
}

// The order of fields becomes the order in the new table: {2, 0} makes the third field of wa the
// first one and its first field the second. Each number must be below wa->fieldCount, as none is
// checked here.
WorkArea* create_side_table(WorkArea* wa, const Item& file, MethodTable* table, const u16* fields, u16 count) {
  const u16 area = free_area();
  WorkArea* side = new_workarea(table);
  if (!side) return nullptr;
  u16 status = table->setFieldExtent(side, count);
  // The first refused field ends the loop and also skips create, leaving one clean-up path below
  // for each kind of failure.
  for (u16 i = 0; status == 0 && i < count; ++i) {
    const FieldRecord& f = wa->fields[fields[i]];
    FieldInfo info{symbol_name(f.name), f.type, f.type_ext, f.len, f.dec};
    status = table->addField(side, &info);
  }
  char* name = mem_strndup(string_text(file), file.length());
  OpenInfo open{area, name, "", 0, 0};
  if (status == 0) status = table->create(side, &open);
  mem_free(name);
  if (status != 0) {
    // The side area never opened, so it is released without a close.
    table->release(side);
    return nullptr;
  }
  return side;
}

WorkArea* open_side_table(const Item& file, MethodTable* table) {
  const u16 area = free_area();
  WorkArea* side = new_workarea(table);
  if (!side) return nullptr;
  char* name = mem_strndup(string_text(file), file.length());
  OpenInfo open{area, name, "", 1, 1};
  const u16 status = table->open(side, &open);
  mem_free(name);
  if (status != 0) {
    table->release(side);
    return nullptr;
  }
  return side;
}

void close_side_table(WorkArea* side) {
  // The area is released only after a successful close; otherwise it stays allocated.
  if (side->methods->close(side) == 0) side->methods->release(side);
}

}  // namespace xbr
