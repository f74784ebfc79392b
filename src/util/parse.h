// Text parser library: plain readers that take values out of a line of
// configuration text, and the quoting counterpart of the token reader.
#pragma once

namespace korva {

// Cursor. Every parse_ reader takes the address of a character pointer into a
// NUL-terminated text and advances that pointer past what it consumed, on
// success and on failure alike (a failed read may have consumed whitespace, a
// sign or part of a token). Readers never write to the text.
//
// Whitespace is space, tab, newline, vertical tab, form feed and carriage
// return, whatever the process's locale. Readers skip leading whitespace
// themselves, except those whose names end in _nws.
//
// Result codes: 0 success; 1 nothing to read (null cursor or null text, and
// more cases given below); -1 malformed text at the cursor. Out-pointers are
// written only on success unless a reader says it stores piece by piece.
//
// Integer syntax: decimal digits, or hexadecimal after a leading "0x"/"0X"
// ("0x" alone is 0); no sign unless the reader says so. Values accumulate in
// 32 bits and wrap around without an error. Reading stops, without consuming
// it, at the first character that is not a digit of the base.
//
// Every reader is also offered to C++ callers with a const char** cursor (an
// inline overload of the same name); a null cursor literal then needs a cast.
// None keeps state between calls: all may be used from several threads.

#ifdef __cplusplus
extern "C" {
#endif

// One entry of a named-value table. A table is an array of entries ended by
// one whose name is null. Lookups by name ignore case and take the first
// match; names longer than 127 characters are cut to 127 for the lookup.
struct parse_namedvalue {
  const char* name;
  int value;
};

// Skips whitespace. 1 when the cursor or the text is null, else 0.
int parse_skipwhitespace(char** cursor);

// Skips any run of characters from the NUL-terminated set (no whitespace is
// skipped unless the set holds it). 0; 1 only for a null cursor or text. A
// null set skips nothing.
int parse_skip_anyof(char** cursor, const char* set);

// Integer syntax right at the cursor. value may be null. -1: no digit.
int parse_getint_nws(char** cursor, int* value);

// As parse_getint_nws after skipping whitespace.
int parse_getuint(char** cursor, int* value);

// Whitespace, an optional '+', an optional '-', then integer syntax; the value
// is negated after a '-'. -1: no digit (the signs stay consumed).
int parse_getsint(char** cursor, int* value);

// Whitespace, then one or more hexadecimal digits (no prefix, any number of
// digits, wrapping). value may be null. -1: no hex digit, also at the end.
int parse_gethex(char** cursor, int* value);

// Range [first][-[last]] after whitespace: "5" is 5..5, "5-9" 5..9, "5-"
// 5..2147483647, "-9" 0..9, "-" 0..2147483647. -1 when neither a first number
// nor a '-' is there. first > last is returned unchanged. Outs may be null.
int parse_getintrange(char** cursor, int* first, int* last);

// As parse_getintrange, without skipping whitespace.
int parse_getintrange_nws(char** cursor, int* first, int* last);

// Whitespace, then five groups of 1 to 8 hex digits joined by ':' (a group
// ends after its eighth digit). Stores piece by piece into uid[0..4].
// 0 after the fifth group (the character after it is not examined);
// 1 at the end of the text or when a group is followed by anything but ':'
// (the groups read so far are stored); -1 for a group without a digit.
int parse_getuid(char** cursor, int uid[5]);

// Whitespace, then an identifier (a letter or '_' followed by letters, digits
// or '_'), stored NUL-terminated in buffer. Only size - 1 characters are read
// and stored; the rest of a longer identifier stays unread. 0 on success.
// 1 at the end of the text (buffer untouched), for size below 2, or when no
// identifier starts at the cursor (buffer then holds the empty string, when
// it has room for it).
int parse_getidentifier(char** cursor, char* buffer, int size);

// Whitespace, then what sscanf's "%lf" accepts (the cursor moves on by the
// count "%n" reports). value may be null. -1: no number.
int parse_getdouble(char** cursor, double* value);

// Three numbers as for parse_getdouble, separated by optional whitespace,
// into vector[0..2]. -1 when a component is not a number (then nothing is
// stored).
int parse_getvector(char** cursor, double vector[3]);

// Three signed integers, each after optional whitespace, an optional '+' and
// an optional '-'. Outs may be null. -1 when a component has no digit (then
// nothing is stored).
int parse_getintvector(char** cursor, int* x, int* y, int* z);

// A comma-separated list of up to 16 entries, each after optional whitespace:
// '*' (value -1) or an optional '+', an optional '-' and integer syntax. The
// comma must follow an entry immediately. Entries are stored as read; unless
// fill is -2, every slot after the last entry read is set to fill. Reading
// stops at the first entry that cannot be read. 1 (nothing stored or filled)
// when the cursor or vector is null or the first entry cannot be read; else 0.
int parse_get_ef_vector(char** cursor, int vector[16], int fill);

// Whitespace, then integer syntax when a digit is there (no table needed), or
// an identifier looked up in table. value may be null. 1 when there is no
// identifier, no table, or the name is not in the table.
int parse_getnamedint(char** cursor, int* value, const struct parse_namedvalue* table);

// Bit expression [op][~]item{|item} right at the cursor, applied to *bits.
// op is '=' or none (assign), '&', '|' or '^'; '?' returns 1 at once. '~'
// complements the ORed items before they are applied. An item is integer
// syntax (when it starts with a digit) or an identifier found in table (which
// may be null: names then fail). With no item at all (the end of the text or
// whitespace follows the operator) the value 0 is applied. After a '|' an
// item must follow. 1, bits unchanged, for a null cursor, text or bits, a
// name not found, or an item that is neither a number nor an identifier.
// The expression ends, unconsumed, at the first character after an item that
// is not '|'. 0 on success.
int parse_getnamedbits_nws(char** cursor, int* bits, const struct parse_namedvalue* table);

// As parse_getnamedbits_nws after skipping whitespace.
int parse_getnamedbits(char** cursor, int* bits, const struct parse_namedvalue* table);

// As parse_getnamedbits with numbers only (no table).
int parse_getbits(char** cursor, int* bits);

// Whitespace, then one token stored NUL-terminated in buffer: bare text ends
// at whitespace; '...' is taken literally; "..." keeps whitespace and knows the
// escapes \" \' \\ \n \r \t, \x with one or two hex digits, \ with one to
// three octal digits, and (when translate is nonzero and nothing is stored
// yet) \i, which marks the token for translation through dcgettext in the
// default domain (a translation is cut to the buffer). Quoted and bare pieces
// join into one token; an unterminated quote is no error.
// Reading stops once size - 1 bytes are stored: -1 when the text goes on
// there, that is, inside quotes or at a character that is not whitespace
// (the token did not fit; the buffer holds it cut), so a quoted token needs
// a byte more than its length for its closing quote. 0 on success; 1 at the
// end of the text (after whitespace); -1 also for a null buffer or a size
// below 1.
int parse_getstring(char** cursor, char* buffer, int size, int translate);

// Whitespace, then an option "-x" whose letter is among letters: consumes both
// characters and returns the letter. -1 when no '-' is there (not consumed),
// for "--" (consumed: end of options) and for a null cursor or text. '?' (63)
// for a letter not among letters (nothing consumed).
int parse_getopt(char** cursor, const char* letters);

// The name of the first table entry whose value equals value; null when the
// table is null or none matches. Points into the table.
const char* int2bitname(int value, const struct parse_namedvalue* table);

// 1 when text must be quoted for parse_getstring to read it back unchanged:
// it is empty (or null) or contains whitespace, a double or single quote or
// a backslash. Else 0.
int string_needs_escaping(const char* text);

// Stores through *escaped a newly allocated string, to be released with
// free(): text unchanged when string_needs_escaping says no, else text in
// double quotes with \t \n \r \" \\ escapes and \xHH for every other byte
// below 0x20 or of 0x80 and above. A null text is taken as empty. 0 on
// success; 1 when the allocation fails (*escaped is then null) or escaped is
// null.
int parse_string_makeescaped(const char* text, char** escaped);

#ifdef __cplusplus
}  // extern "C"

// The same readers for C++ callers whose cursor points to const text.
inline int parse_skipwhitespace(const char** c) { return parse_skipwhitespace(const_cast<char**>(c)); }
inline int parse_skip_anyof(const char** c, const char* set) { return parse_skip_anyof(const_cast<char**>(c), set); }
inline int parse_getint_nws(const char** c, int* v) { return parse_getint_nws(const_cast<char**>(c), v); }
inline int parse_getuint(const char** c, int* v) { return parse_getuint(const_cast<char**>(c), v); }
inline int parse_getsint(const char** c, int* v) { return parse_getsint(const_cast<char**>(c), v); }
inline int parse_gethex(const char** c, int* v) { return parse_gethex(const_cast<char**>(c), v); }
inline int parse_getintrange(const char** c, int* first, int* last) {
  return parse_getintrange(const_cast<char**>(c), first, last);
}
inline int parse_getintrange_nws(const char** c, int* first, int* last) {
  return parse_getintrange_nws(const_cast<char**>(c), first, last);
}
inline int parse_getuid(const char** c, int uid[5]) { return parse_getuid(const_cast<char**>(c), uid); }
inline int parse_getidentifier(const char** c, char* buffer, int size) {
  return parse_getidentifier(const_cast<char**>(c), buffer, size);
}
inline int parse_getdouble(const char** c, double* v) { return parse_getdouble(const_cast<char**>(c), v); }
inline int parse_getvector(const char** c, double vector[3]) { return parse_getvector(const_cast<char**>(c), vector); }
inline int parse_getintvector(const char** c, int* x, int* y, int* z) {
  return parse_getintvector(const_cast<char**>(c), x, y, z);
}
inline int parse_get_ef_vector(const char** c, int vector[16], int fill) {
  return parse_get_ef_vector(const_cast<char**>(c), vector, fill);
}
inline int parse_getnamedint(const char** c, int* v, const parse_namedvalue* table) {
  return parse_getnamedint(const_cast<char**>(c), v, table);
}
inline int parse_getnamedbits_nws(const char** c, int* bits, const parse_namedvalue* table) {
  return parse_getnamedbits_nws(const_cast<char**>(c), bits, table);
}
inline int parse_getnamedbits(const char** c, int* bits, const parse_namedvalue* table) {
  return parse_getnamedbits(const_cast<char**>(c), bits, table);
}
inline int parse_getbits(const char** c, int* bits) { return parse_getbits(const_cast<char**>(c), bits); }
inline int parse_getstring(const char** c, char* buffer, int size, int translate) {
  return parse_getstring(const_cast<char**>(c), buffer, size, translate);
}
inline int parse_getopt(const char** c, const char* letters) { return parse_getopt(const_cast<char**>(c), letters); }
#endif

}  // namespace korva
