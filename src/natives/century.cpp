// __SETCENTURY([lOn | cOnOff]): whether dates show the century, kept in the
// date format (setting 4) as "yyyy" against "yy".
//
// Answers whether the format held four year letters before the call.  With
// a logical, or a text whose first two letters are ON (or anything else
// for off), the first run of year letters in the format becomes four or
// two of them, written in the case of the first one; the new format goes
// through the date-format handler as SET(4, ...) would.  A format without
// year letters stays as it is.
#include <string>

#include "core/national.h"
#include "core/settings.h"
#include "natives/functions.h"
#include "values/api.h"
#include "values/heap.h"

namespace xbr {

namespace {

bool is_year_letter(char c) { return c == 'y' || c == 'Y'; }

}  // namespace

void fn_setcentury() {
  std::string format = setting_text(SET_DATEFORMAT);
  std::size_t at = 0;
  while (at < format.size() && !is_year_letter(format[at])) ++at;
  std::size_t run = 0;
  while (at + run < format.size() && is_year_letter(format[at + run])) ++run;
  const bool was_on = run >= 4;

  Item* v = par_item(1);
  bool given = false, on = false;
  if (v && v->type == T_LOGICAL) {
    given = true;
    on = v->v.u != 0;
  } else if (v && (v->type & MASK_STRING)) {
    given = true;
    const u8* t = reinterpret_cast<const u8*>(string_text(*v));
    on = v->length() >= 2 && Upper(t[0]) == 'O' && Upper(t[1]) == 'N';
  }
  if (given && run > 0 && on != was_on) {
    format.replace(at, run, on ? 4 : 2, format[at]);
    if (setting_handlers.date_format && setting_handlers.date_format(format.c_str()))
      set_setting_text(SET_DATEFORMAT, format.c_str());
  }
  ret_logical(was_on);
}

}  // namespace xbr
