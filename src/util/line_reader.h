// Text line readers in the manner of fgets that drop the line end and can
// skip comment lines (first character '#') and empty lines.
#pragma once

#include <cstdio>

namespace korva {

extern "C" {

// Reads one line into `buffer` (owned by the caller, `size` bytes) and ends
// the text at its first LF and then at its first CR, so LF, CR LF and a CR
// inside the line all end it there. Returns `buffer`, or null at end of file,
// on a read error, for a null argument or for a size below 2 (no room for a
// character, which would otherwise return empty lines forever).
//
// A line longer than size - 1 characters arrives in pieces of at most
// size - 1 characters, each returned as a line of its own; a line of exactly
// size - 1 characters arrives whole, without an empty piece for its line end.
char* fgets_killcrnl(char* buffer, int size, FILE* stream);

// As fgets_killcrnl, skipping lines (and pieces) whose first character is
// '#'. A '#' after leading blanks does not make a comment.
char* fgets_nocomment_killcrnl(char* buffer, int size, FILE* stream);

// As fgets_nocomment_killcrnl, also skipping lines that are empty once the
// line end is removed.
char* fgets_nocomment_noempty_killcrnl(char* buffer, int size, FILE* stream);

}  // extern "C"

}  // namespace korva
