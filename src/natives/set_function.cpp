// The settings function SET(nSetting [, xNew [, lAdditive]]) and the small
// keyboard and console handlers behind its hook settings.
//
// It returns the value a setting had before the call (setting 34 returns
// its value after it) and stores the new value when one of the accepted type
// is given.  Only the low 8 bits of the setting number count; numbers
// outside 1 to 46, and 39 to 44, do nothing and return NIL.
#include <cstring>

#include "core/memory.h"
#include "core/settings.h"
#include "core/national.h"
#include "errors/raise.h"
#include "values/api.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

SettingHandlers setting_handlers{};

namespace {

// Types a new value may have: string, logical, date or number.
constexpr u16 kValueTypes = 0x04AA;

enum Kind : u8 { NONE, LOGICAL, NUMBER, TEXT_CUT, FILE_TEXT, DATE_FORMAT, EPOCH, PAIR, HOOK };

// Kind of each setting, by number (index 0 unused).
constexpr Kind kKinds[SET_COUNT + 1] = {
    NONE,
    LOGICAL, LOGICAL, NUMBER, DATE_FORMAT, EPOCH,         // 1-5
    TEXT_CUT, TEXT_CUT, LOGICAL, LOGICAL, LOGICAL,         // 6-10
    LOGICAL, HOOK, HOOK, HOOK, HOOK,                       // 11-15
    HOOK, LOGICAL, LOGICAL, FILE_TEXT, FILE_TEXT,          // 16-20
    LOGICAL, FILE_TEXT, LOGICAL, FILE_TEXT, NUMBER,        // 21-25
    LOGICAL, LOGICAL, LOGICAL, LOGICAL, LOGICAL,           // 26-30
    LOGICAL, LOGICAL, LOGICAL, PAIR, LOGICAL,              // 31-35
    NUMBER, LOGICAL, HOOK, NONE, NONE,                     // 36-40
    NONE, NONE, NONE, NONE, LOGICAL,                       // 41-45
    NUMBER,                                                // 46
};

bool is_string(const Item* v) { return v && (v->type & MASK_STRING); }

void logical_setting(int n, const Item* v) {
  u8& b = settings.logical[n];
  set_logical(return_item(), b != 0);
  if (!v) return;
  if (v->type == T_LOGICAL) {
    b = v->v.u != 0;
  } else if (is_string(v)) {
    const u8* t = reinterpret_cast<const u8*>(string_text(*v));
    b = v->length() >= 2 && Upper(t[0]) == 'O' && Upper(t[1]) == 'N';
  }
}

void number_setting(int n, const Item* v) {
  set_long(return_item(), settings.number[n], 0);
  if (!v || !(v->type & MASK_NUMERIC)) return;
  const i32 x = to_int32(*v);
  if (x <= 65535)  // a negative number passes and keeps its low 16 bits
    settings.number[n] = static_cast<u16>(x);
  else
    raise_argument("BASE", 2020, 0);
}

// Steps 1 and 2 of a text setting: the holder made, its text returned.
void return_text(int n) {
  if (!settings.text[n]) settings.text[n] = mem_strndup("", 0);
  ret_string(settings.text[n]);
}

void text_setting(int n, const Item* v, bool cut) {
  return_text(n);
  if (!is_string(v)) return;
  const char* t = string_text(*v);
  u32 len = v->length();
  if (cut) {
    const void* blank = std::memchr(t, ' ', len);
    if (blank) len = static_cast<u32>(static_cast<const char*>(blank) - t);
  }
  char* copy = mem_strndup(t, len);
  mem_free(settings.text[n]);
  settings.text[n] = copy;
}

void date_format_setting(const Item* v) {
  if (!setting_handlers.date_format) {
    return_text(SET_DATEFORMAT);
    return;
  }
  char work[13] = {};
  if (is_string(v)) {
    const u32 len = v->length() < 12 ? v->length() : 12;
    std::memcpy(work, string_text(*v), len);
  }
  if (!setting_handlers.date_format(work)) {
    return_text(SET_DATEFORMAT);
    raise_argument("BASE", 1126, 0);
    return;
  }
  text_setting(SET_DATEFORMAT, v, false);
}

void file_setting(int n, const Item* v, bool additive) {
  text_setting(n, v, true);
  if (!v) return;
  ConsoleFileAction action = n == 19   ? setting_handlers.file_a
                             : n == 20 ? setting_handlers.file_b
                             : n == 24 ? setting_handlers.file_c
                                       : setting_handlers.file_d;
  if (action) action(1, additive);
}

void pair_setting(const Item* v) {
  if (is_string(v) && v->length() >= 1) {
    const char* t = string_text(*v);
    settings.pair[0] = t[0];
    settings.pair[1] = v->length() >= 2 ? t[1] : t[0];
  }
  ret_string_len(settings.pair, 2);
}

SettingHook hook_of(int n) {
  switch (n) {
    case 12: return setting_handlers.keyboard12;
    case 13: return setting_handlers.keyboard13;
    case 14: return setting_handlers.keyboard14;
    case 15: return setting_handlers.colour;
    case 16: return setting_handlers.console16;
    default: return setting_handlers.keyboard38;
  }
}

// The keyboard flag behind setting 12.
bool keyboard_flag = false;

void keyboard_flag_handler(Item* v) {
  const bool previous = keyboard_flag;
  if (v && v->type == T_LOGICAL) keyboard_flag = v->v.u != 0;
  ret_logical(previous);
}

void colour_handler(Item*) { ret_string("W/N,N/W,N/N,N/N,N/W"); }

void no_hook(Item*) {}
void no_file_action(int, bool) {}

}  // namespace

void install_setting_handlers() {
  keyboard_flag = false;
  setting_handlers.keyboard12 = keyboard_flag_handler;
  setting_handlers.keyboard13 = no_hook;
  setting_handlers.keyboard14 = no_hook;
  setting_handlers.keyboard38 = no_hook;
  setting_handlers.colour = colour_handler;
  setting_handlers.console16 = no_hook;
  setting_handlers.file_a = no_file_action;
  setting_handlers.file_b = no_file_action;
  setting_handlers.file_c = no_file_action;
  setting_handlers.file_d = no_file_action;
}

void fn_set() {
  set_nil(return_item());
  const Item* p1 = par_item(1);
  const u8 n = static_cast<u8>(p1 ? to_int16(*p1) : 0);
  if (n < 1 || n > SET_COUNT) return;

  Item* v = par_item(2);
  if (v && !(v->type & kValueTypes)) v = nullptr;
  const Item* p3 = par_item(3);
  const bool additive = p3 && p3->type == T_LOGICAL && p3->v.u != 0;

  switch (kKinds[n]) {
    case NONE: return;
    case LOGICAL: logical_setting(n, v); return;
    case NUMBER: number_setting(n, v); return;
    case TEXT_CUT: text_setting(n, v, true); return;
    case FILE_TEXT: file_setting(n, v, additive); return;
    case DATE_FORMAT: date_format_setting(v); return;
    case EPOCH:
      number_setting(n, v);
      if (setting_handlers.epoch) setting_handlers.epoch();
      return;
    case PAIR: pair_setting(v); return;
    case HOOK:
      if (SettingHook h = hook_of(n)) h(v);
      return;
  }
}

}  // namespace xbr
