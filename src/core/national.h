// Spanish national tables for single-byte Windows-1252 text: the collation
// weights (N < Ñ < O, accented vowels equal to their plain letters, all
// capitals before all small letters), the upper- and lower-case mappings and
// the character classes, with the small text routines other parts share.
#pragma once

#include "core/types.h"

namespace xbr {

// Character classes.
inline constexpr u8 CC_LETTER = 1;
inline constexpr u8 CC_DIGIT = 2;
inline constexpr u8 CC_BLANK = 4;
inline constexpr u8 CC_YES = 8;
inline constexpr u8 CC_NO = 16;
inline constexpr u8 CC_CURRENCY = 64;

extern const u8 kCollationWeights[256];
extern const u8 kUpperTable[256];
extern const u8 kLowerTable[256];
extern const u8 kCharClass[256];

inline u8 Upper(u8 c) { return kUpperTable[c]; }
inline u8 Lower(u8 c) { return kLowerTable[c]; }
inline u8 CharClass(u8 c) { return kCharClass[c]; }

// -1, 0 or 1 over the first min(la, lb) characters; lengths beyond are the
// caller's business.
int CompareCollated(const u8* a, const u8* b, u32 la, u32 lb);
void UpperCopy(u8* to, const u8* from, u32 n);
void LowerCopy(u8* to, const u8* from, u32 n);

// Position of the first entry of an index page whose key compares greater
// than key (count when none): the page starts with a u16 entry count and the
// u16 offsets of the entries; an entry's key begins 8 bytes into it.
u16 UpperBound(const u8* page, const u8* key, u32 length, bool descending);

u32 TrimmedLength(const u8* text, u32 n);
u32 LeadingBlanks(const u8* text, u32 n);
u32 FindChar(const u8* text, u32 n, u8 c);
const char* SkipBlanks(const char* text);
void PadCopy(u8* to, const u8* from, u32 width, u32 from_length);

}  // namespace xbr
