// Storage of the 46 numbered settings.  Other parts read them directly by
// number (settings.logical[SET_EXACT], settings.text[SET_PATH] ...); the
// settings function that xBase code calls is built on the same arrays.
//
// Kinds: logical settings are 0/1 bytes, number settings u16, text settings a
// tracked zero-terminated block or null (null reads as the empty text),
// setting 34 a pair of characters.  Only the array of a setting's own kind
// is meaningful for it.
#pragma once

#include "core/types.h"

namespace xbr {

enum SettingNumber : u8 {
  SET_EXACT = 1,
  SET_FIXED = 2,
  SET_DECIMALS = 3,
  SET_DATEFORMAT = 4,
  SET_EPOCH = 5,
  SET_PATH = 6,
  SET_DEFAULT = 7,
  SET_EXCLUSIVE = 8,
  SET_SOFTSEEK = 9,
  SET_DELETED = 11,
  SET_COLOR = 15,
  SET_DEVICE = 20,
  SET_DELIMCHARS = 34,
  SET_COUNT = 46,
};

struct Settings {
  u8 logical[SET_COUNT + 1];
  u16 number[SET_COUNT + 1];
  char* text[SET_COUNT + 1];
  char pair[2];
};
extern Settings settings;

// Replaces the text of text setting n by a tracked copy of text.
void set_setting_text(int n, const char* text);

// Back to the values before start-up (the storage of text settings must have
// been freed).
void reset_settings();

// The text of a text setting; never null.
inline const char* setting_text(int n) { return settings.text[n] ? settings.text[n] : ""; }

struct Item;

// Handlers the settings function calls; a null handler means none.
//   date_format  setting 4: applies a new format text, false refuses it
//                (without it setting 4 cannot change)
//   epoch        setting 5: re-applies the epoch after every assignment
//   keyboard*, colour, console16
//                hook settings 12, 13, 14, 38, 15 and 16: called with the new
//                value (null when none is given), they set the ReturnItem
//   file_*       the console file actions A (19), B (20), C (24), D (22),
//                called with (1, additive flag) after a value is given
using SettingHook = void (*)(Item* value);
using ConsoleFileAction = void (*)(int mode, bool additive);
struct SettingHandlers {
  bool (*date_format)(const char* text);
  void (*epoch)();
  SettingHook keyboard12, keyboard13, keyboard14, keyboard38;
  SettingHook colour, console16;
  ConsoleFileAction file_a, file_b, file_c, file_d;
};
extern SettingHandlers setting_handlers;

// Start-up: installs the keyboard handlers (settings 12, 13, 14, 38) and the
// console ones (15, 16 and the file actions); the date handlers are left as
// they are.  The keyboard flag of setting 12 starts false.
void install_setting_handlers();

// The settings function: SET(nSetting [, xNew [, lAdditive]]).
void fn_set();

}  // namespace xbr
