// Built-in lists of first names and surnames from which patient names are
// invented: at random for load tests, or chosen by a hash value for
// pseudonyms, optionally keeping the real name's initial.
//
// List numbers: 1 first names (ASCII), 2 surnames (ISO 8859-1).
// Each list is grouped by initial (ASCII case-insensitive) into one
// contiguous block per letter, blocks in the order A..Z, every letter
// present; no entry is empty, starts with a non-ASCII byte, contains '^' or
// a backslash, or occurs twice.
//
// The picking functions return a pointer into constant data that lives for
// the whole program, or a pointer to a constant empty string when nothing
// can be picked; they never return null. The random variants draw exactly
// one number from random() per call, whatever the arguments, so callers
// that seed with srandom() get reproducible sequences.

#ifndef KORVA_IDENT_NAMELIST_H
#define KORVA_IDENT_NAMELIST_H

namespace korva {

extern "C" {

extern const char *const KVNamelistFirstnames[];
extern const char *const KVNamelistSurnames[];

// The list's entries, or null for a list number other than 1 or 2.
const char *const *KVNamelistGetList(int list);

// The list's entry count, or 0 for a list number other than 1 or 2.
int KVNamelistGetLen(int list);

// The entry at index modulo the list's length. Indexes are meant to be
// non-negative; a negative one is taken as its unsigned (two's complement)
// value, so it still picks an entry instead of reading outside the list.
const char *KVNamelistGetIndexed(int list, int index);

// An entry of the block whose initial is `initial` (ASCII letters in either
// case), chosen by index modulo the block's length; index 0 gives the
// block's first entry. Empty string when the list number is invalid or no
// entry starts with that initial. Negative indexes as above.
const char *KVNamelistGetIndexedWithInitial(int list, int index, char initial);

// KVNamelistGetIndexed with an index drawn from random().
const char *KVNamelistGetRandom(int list);

// KVNamelistGetIndexedWithInitial with an index drawn from random().
const char *KVNamelistGetRandomWithInitial(int list, char initial);

}  // extern "C"

}  // namespace korva

#endif  // KORVA_IDENT_NAMELIST_H
