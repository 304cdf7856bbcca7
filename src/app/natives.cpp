// The table of built-in functions by xBase name.
#include <cstring>

#include "app/lifecycle.h"
#include "app/program.h"
#include "console/error_output.h"
#include "errors/error_object.h"
#include "errors/fatal.h"

namespace xbr {

namespace {

constexpr NativeEntry kNatives[] = {
    {"ERRORBLOCK", {fn_errorblock, nullptr, nullptr}},
    {"ERRORLEVEL", {fn_errorlevel, nullptr, nullptr}},
    {"NETERR", {fn_neterr, nullptr, nullptr}},
    {"OUTERR", {fn_outerr, nullptr, nullptr}},
    {"PROCLINE", {fn_procline, nullptr, nullptr}},
    {"PROCNAME", {fn_procname, nullptr, nullptr}},
    {"QOUT", {fn_qout, nullptr, nullptr}},
    {"__QUIT", {fn_quit, nullptr, nullptr}},
};

}  // namespace

const NativeEntry* native_table(u32* count) {
  *count = sizeof kNatives / sizeof kNatives[0];
  return kNatives;
}

const Function* find_native(const char* name) {
  for (const NativeEntry& e : kNatives)
    if (std::strcmp(e.name, name) == 0) return &e.fn;
  return nullptr;
}

}  // namespace xbr
