// Text parser library: cursors, numbers, ranges, names, bit expressions and
// options. The token reader and its quoting counterpart are in parse_string.cc.
#include "util/parse.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "util/parse_chars.h"

namespace korva {

using parse::hexDigitValue;
using parse::isBlank;
using parse::isDecimalDigit;
using parse::isLetter;
using parse::readHexDigits;
using parse::skipBlanks;

namespace {

// Identifiers longer than this are cut for a table lookup.
constexpr int kNameBufferSize = 128;
// The largest value that toInt still turns into a positive int.
constexpr unsigned kRangeOpenEnd = 2147483647u;
constexpr int kEfVectorSize = 16;
// As a fill argument this leaves the unread slots alone, so slots cannot be filled with -2 itself.
constexpr int kEfVectorKeepSlots = -2;
constexpr int kUidGroups = 5;
constexpr int kUidGroupDigits = 8;

// Arithmetic is unsigned so that overflow wraps without undefined behaviour;
// the conversion to int keeps the low 32 bits (two's complement).
int toInt(unsigned value) { return static_cast<int>(value); }

bool validCursor(char** cursor) { return cursor != nullptr && *cursor != nullptr; }

// Integer syntax at p. On success stores the value, moves p past the digits
// and returns true; without a digit returns false and leaves p alone.
bool readInteger(const char*& p, unsigned& value) {
  // Scanning runs on the copy q, so p stays put unless a digit was found.
  const char* q = p;
  unsigned base = 10;
  unsigned v = 0;
  int consumed = 0;
  for (;;) {
    const char c = *q;
    // The prefix counts only straight after a single leading 0. In "0x1F" the 0 is first read as a
    // decimal digit, v is still 0 when the base changes, and the result is 31. "00x1" stops at the
    // x with value 0.
    if (consumed == 1 && base == 10 && p[0] == '0' && (c == 'x' || c == 'X')) {
      base = 16;
      ++q;
      ++consumed;
      continue;
    }
    int digit = -1;
    if (base == 10) {
      if (isDecimalDigit(c)) digit = c - '0';
    } else {
      digit = hexDigitValue(c);
    }
    if (digit < 0) break;
    // Wraps modulo 2^32: 4294967297 gives 1.
    v = v * base + static_cast<unsigned>(digit);
    ++q;
    ++consumed;
  }
  // For "0x" alone consumed is 2, so it passes here with value 0.
  if (consumed == 0) return false;
  p = q;
  value = v;
  return true;
}

// An optional '+', an optional '-', then integer syntax, negated after '-'.
// The signs stay consumed when no digit follows.
bool readSignedInteger(const char*& p, unsigned& value) {
  // The order of the signs is fixed: "+-5" reads as -5, while "-+5" fails at the '+'.
  if (*p == '+') ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  unsigned v = 0;
  if (!readInteger(p, v)) return false;
  // Unsigned negation has no overflow case: 5 becomes 4294967291, which toInt turns into -5.
  value = negative ? 0u - v : v;
  return true;
}

bool isIdentifierStart(char c) { return isLetter(c) || c == '_'; }
bool isIdentifierChar(char c) { return isLetter(c) || isDecimalDigit(c) || c == '_'; }

// Copies the identifier at p into buffer (at most size - 1 characters, size
// at least 1) and moves p past what was copied. False, with an empty buffer,
// when no identifier starts at p.
bool readIdentifier(const char*& p, char* buffer, int size) {
  int length = 0;
  if (isIdentifierStart(*p)) {
    while (length < size - 1 && isIdentifierChar(*p)) buffer[length++] = *p++;
  }
  buffer[length] = '\0';
  return length > 0;
}

const parse_namedvalue* findName(const parse_namedvalue* table, const char* name) {
  for (const parse_namedvalue* entry = table; entry->name != nullptr; ++entry) {
    if (strcasecmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

// A name at p, cut to the lookup length, found in table.
bool readNamedValue(const char*& p, const parse_namedvalue* table, unsigned& value) {
  char name[kNameBufferSize];
  // The name is consumed before the table is consulted, so p has moved even when the lookup fails.
  // What is cut from an overlong name stays at p as the next text to read.
  if (!readIdentifier(p, name, sizeof name)) return false;
  if (table == nullptr) return false;
  const parse_namedvalue* entry = findName(table, name);
  if (entry == nullptr) return false;
  value = static_cast<unsigned>(entry->value);
  return true;
}

int readRange(const char*& p, int* first, int* last) {
  unsigned low = 0;
  const bool haveFirst = readInteger(p, low);
  // Starting high at low makes a lone "5" the range 5..5. Without a first number low stays 0, so
  // "-9" gives 0..9.
  unsigned high = low;
  if (*p == '-') {
    ++p;
    if (!readInteger(p, high)) high = kRangeOpenEnd;
  } else if (!haveFirst) {
    return -1;
  }
  if (first != nullptr) *first = toInt(low);
  if (last != nullptr) *last = toInt(high);
  return 0;
}

// Runs read on the text behind the cursor and writes the moved position back.
template <typename Read>
int withCursor(char** cursor, bool skipWhitespace, Read read) {
  // Tested before anything is read, so a null cursor or text gives 1 in the readers that rely on
  // this helper.
  if (!validCursor(cursor)) return 1;
  const char* p = *cursor;
  if (skipWhitespace) p = skipBlanks(p);
  // read must take p by reference: the position it leaves is written back whatever it returns, so
  // a failed read can still move the cursor.
  const int result = read(p);
  *cursor = const_cast<char*>(p);
  return result;
}

int getUnsigned(char** cursor, int* value, bool skipWhitespace) {
  return withCursor(cursor, skipWhitespace, [value](const char*& p) {
    unsigned v = 0;
    if (!readInteger(p, v)) return -1;
    if (value != nullptr) *value = toInt(v);
    return 0;
  });
}

}  // namespace

extern "C" {

int parse_skipwhitespace(char** cursor) {
  // The reader does nothing because withCursor has already skipped the whitespace.
  return withCursor(cursor, true, [](const char*&) { return 0; });
}

int parse_skip_anyof(char** cursor, const char* set) {
  // strchr also matches the terminator, so the loop tests for the end of the text first; otherwise
  // it would run past it.
  return withCursor(cursor, false, [set](const char*& p) {
    if (set == nullptr) return 0;
    while (*p != '\0' && std::strchr(set, *p) != nullptr) ++p;
    return 0;
  });
}

int parse_getint_nws(char** cursor, int* value) { return getUnsigned(cursor, value, false); }

int parse_getuint(char** cursor, int* value) { return getUnsigned(cursor, value, true); }

int parse_getsint(char** cursor, int* value) {
  return withCursor(cursor, true, [value](const char*& p) {
    unsigned v = 0;
    if (!readSignedInteger(p, v)) return -1;
    if (value != nullptr) *value = toInt(v);
    return 0;
  });
}

int parse_gethex(char** cursor, int* value) {
  return withCursor(cursor, true, [value](const char*& p) {
    unsigned v = 0;
    if (!readHexDigits(p, v, 0)) return -1;
    if (value != nullptr) *value = toInt(v);
    return 0;
  });
}

int parse_getintrange(char** cursor, int* first, int* last) {
  return withCursor(cursor, true, [first, last](const char*& p) { return readRange(p, first, last); });
}

int parse_getintrange_nws(char** cursor, int* first, int* last) {
  return withCursor(cursor, false, [first, last](const char*& p) { return readRange(p, first, last); });
}

int parse_getuid(char** cursor, int uid[5]) {
  return withCursor(cursor, true, [uid](const char*& p) {
    // Without this test the end of the text would give -1 from the first group instead of 1.
    if (*p == '\0') return 1;
    for (int group = 0;; ++group) {
      unsigned v = 0;
      // A ninth digit in a group is left at p, where the ':' test below meets it and returns 1.
      if (!readHexDigits(p, v, kUidGroupDigits)) return -1;
      if (uid != nullptr) uid[group] = toInt(v);
      // Leaving before the ':' test keeps group within 0..4 and the cursor right after the fifth
      // group: "1:2:3:4:5:6" succeeds with ":6" unread.
      if (group == kUidGroups - 1) return 0;
      if (*p != ':') return 1;
      ++p;
    }
  });
}

int parse_getidentifier(char** cursor, char* buffer, int size) {
  return withCursor(cursor, true, [buffer, size](const char*& p) {
    if (*p == '\0') return 1;
    if (buffer == nullptr) return 1;
    // The terminator needs one byte, so a size of 1 can only hold the empty string, and nothing is
    // written for a smaller size.
    if (size < 2) {
      if (size == 1) buffer[0] = '\0';
      return 1;
    }
    return readIdentifier(p, buffer, size) ? 0 : 1;
  });
}

int parse_getdouble(char** cursor, double* value) {
  return withCursor(cursor, true, [value](const char*& p) {
    double v = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so 1 means the number was read and used is set. The
    // decimal separator accepted here follows the process's LC_NUMERIC locale.
    if (std::sscanf(p, "%lf%n", &v, &used) != 1) return -1;
    p += used;
    if (value != nullptr) *value = v;
    return 0;
  });
}

int parse_getvector(char** cursor, double vector[3]) {
  // Needed ahead of the loop, which turns any nonzero result of parse_getdouble into -1 and would
  // hide the 1 for a null cursor.
  if (!validCursor(cursor)) return 1;
  // Collected locally so that a bad third component leaves the caller's vector untouched, although
  // the cursor has moved past the first two.
  double v[3];
  for (double& component : v) {
    if (parse_getdouble(cursor, &component) != 0) return -1;
  }
  if (vector != nullptr) {
    for (int i = 0; i < 3; ++i) vector[i] = v[i];
  }
  return 0;
}

int parse_getintvector(char** cursor, int* x, int* y, int* z) {
  return withCursor(cursor, false, [x, y, z](const char*& p) {
    unsigned v[3];
    // The outs are stored after the loop, so "1 2 q" returns -1 with none of them changed and the
    // cursor at the q.
    for (unsigned& component : v) {
      p = skipBlanks(p);
      if (!readSignedInteger(p, component)) return -1;
    }
    if (x != nullptr) *x = toInt(v[0]);
    if (y != nullptr) *y = toInt(v[1]);
    if (z != nullptr) *z = toInt(v[2]);
    return 0;
  });
}

int parse_get_ef_vector(char** cursor, int vector[16], int fill) {
  if (cursor == nullptr || vector == nullptr) return 1;
  return withCursor(cursor, false, [vector, fill](const char*& p) {
    int count = 0;
    for (;;) {
      p = skipBlanks(p);
      unsigned entry = 0;
      if (*p == '*') {
        ++p;
        entry = static_cast<unsigned>(-1);
      } else if (!readSignedInteger(p, entry)) {
        // Only a failure on the first entry is an error. In "3," the second entry fails with count
        // 1, so the loop ends, the remaining slots are filled and the result is 0.
        if (count == 0) return 1;
        break;
      }
      vector[count++] = toInt(entry);
      // The count is tested first, which keeps the index below 16 and leaves a comma after the
      // sixteenth entry unread.
      if (count == kEfVectorSize || *p != ',') break;
      ++p;
    }
    // With fill 0, "1,*,3" gives 1, -1, 3 and thirteen zeros.
    if (fill != kEfVectorKeepSlots) {
      for (int i = count; i < kEfVectorSize; ++i) vector[i] = fill;
    }
    return 0;
  });
}

int parse_getnamedint(char** cursor, int* value, const parse_namedvalue* table) {
  return withCursor(cursor, true, [value, table](const char*& p) {
    unsigned v = 0;
    // The digit guarantees that readInteger succeeds, so its result is not tested. A signed number
    // such as "-5" takes the name path and gives 1.
    if (isDecimalDigit(*p)) {
      readInteger(p, v);
    } else if (!readNamedValue(p, table, v)) {
      return 1;
    }
    if (value != nullptr) *value = toInt(v);
    return 0;
  });
}

int parse_getnamedbits_nws(char** cursor, int* bits, const parse_namedvalue* table) {
  // withCursor checks only the cursor, and the reader both reads and writes *bits.
  if (bits == nullptr) return 1;
  return withCursor(cursor, false, [bits, table](const char*& p) {
    char op = '=';
    switch (*p) {
      case '?':
        return 1;
      case '=':
      case '&':
      case '|':
      case '^':
        op = *p++;
        break;
      default:
        break;
    }
    bool complement = false;
    if (*p == '~') {
      complement = true;
      ++p;
    }
    unsigned items = 0;
    // Skipping the loop leaves items at 0, so "=" or "&" alone clears the bits, "|" alone changes
    // nothing and "~" alone sets all 32.
    if (*p != '\0' && !isBlank(*p)) {
      for (;;) {
        unsigned item = 0;
        if (isDecimalDigit(*p)) {
          readInteger(p, item);
        } else if (!readNamedValue(p, table, item)) {
          return 1;
        }
        items |= item;
        if (*p != '|') break;
        ++p;
      }
    }
    // Applies to the whole ORed list, not to its first item. With *bits at 12, "&~4" computes 12 &
    // ~4 and stores 8.
    if (complement) items = ~items;
    // The failing returns all lie above, so *bits is not touched until the expression has been
    // read completely.
    const unsigned old = static_cast<unsigned>(*bits);
    switch (op) {
      case '&':
        *bits = toInt(old & items);
        break;
      case '|':
        *bits = toInt(old | items);
        break;
      case '^':
        *bits = toInt(old ^ items);
        break;
      default:
        *bits = toInt(items);
        break;
    }
    return 0;
  });
}

int parse_getnamedbits(char** cursor, int* bits, const parse_namedvalue* table) {
  // Nonzero only for a null cursor or text; at the end of the text the call below still runs and
  // assigns 0.
  if (parse_skipwhitespace(cursor) != 0) return 1;
  return parse_getnamedbits_nws(cursor, bits, table);
}

int parse_getbits(char** cursor, int* bits) { return parse_getnamedbits(cursor, bits, nullptr); }

int parse_getopt(char** cursor, const char* letters) {
  if (!validCursor(cursor)) return -1;  // withCursor would answer 1
  return withCursor(cursor, true, [letters](const char*& p) {
    // p[1] is read only once p[0] is known to be '-', so it is at worst the terminator.
    if (p[0] != '-') return -1;
    if (p[1] == '-') {
      p += 2;
      return -1;
    }
    const char letter = p[1];
    // strchr would find the terminator in letters, so a lone "-" needs its own test to give '?'.
    if (letter == '\0' || letters == nullptr || std::strchr(letters, letter) == nullptr) return int{'?'};
    p += 2;
    // Through unsigned char a byte of 0x80 or above stays positive: 0xFF returns 255 and cannot be
    // mistaken for -1.
    return static_cast<int>(static_cast<unsigned char>(letter));
  });
}

const char* int2bitname(int value, const parse_namedvalue* table) {
  if (table == nullptr) return nullptr;
  for (const parse_namedvalue* entry = table; entry->name != nullptr; ++entry) {
    // Compares the whole value and does not split it into bits: 3 is not found in a table that
    // holds only 1 and 2.
    if (entry->value == value) return entry->name;
  }
  return nullptr;
}

}  // extern "C"

}  // namespace korva
