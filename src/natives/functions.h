// The common string and array built-in functions.
//
// Each reads its parameters and sets the ReturnItem through the built-in
// interface (values/api.h).  Positions are 1-based, omitted arguments take
// their usual defaults, and an argument of the wrong type gives the
// function's empty result (NIL, the empty string, 0 or false) instead of an
// error.
#pragma once

namespace xbr {

// Strings.
void fn_qqout();    // QQOUT(...): QOUT's pieces without ending the line (natives/qout.cpp)
void fn_outstd();   // OUTSTD(...): the pieces on standard output, no box, no line end
void fn_wait();     // __WAIT([prompt]): one key from the keyboard (natives/console_input.cpp)
void fn_accept();   // __ACCEPT([prompt]): one line from the keyboard
void fn_setcentury();  // __SETCENTURY([on]): four or two year letters in the date format
void fn_alltrim();  // ALLTRIM(s): without leading blanks and tabs and trailing blanks
void fn_padr();     // PADR(v, n [, fill]) and its twins: v as text, cut or
void fn_padl();     //   filled to n characters with fill (a blank) on the
void fn_padc();     //   right, on the left, or on both sides
void fn_strtran();  // STRTRAN(s, search [, replace [, first [, count]]])
void fn_stuff();    // STUFF(s, start, delete, insert)
void fn_right();    // RIGHT(s, n)
void fn_rat();      // RAT(needle, haystack): position of the last occurrence
void fn_strzero();  // STRZERO(n [, width [, decimals]]): STR with leading zeros
void fn_isdigit();  // ISDIGIT(s) and the others: a test of the first character
void fn_isalpha();
void fn_isupper();
void fn_islower();

// Arrays.
void fn_array();   // ARRAY(n1 [, n2 ...]): an array of NILs, one level per dimension
void fn_ascan();   // ASCAN(a, value or block [, start [, count]])
void fn_aeval();   // AEVAL(a, block [, start [, count]]): block(element, index) each
void fn_asize();   // ASIZE(a, n)
void fn_adel();    // ADEL(a, pos)
void fn_ains();    // AINS(a, pos)
void fn_acopy();   // ACOPY(source, target [, start [, count [, target start]]])
void fn_aclone();  // ACLONE(a): a deep copy
void fn_asort();   // ASORT(a [, start [, count [, block]]])
void fn_atail();   // ATAIL(a): the last element
void fn_eval();    // EVAL(block [, arguments ...])

}  // namespace xbr
