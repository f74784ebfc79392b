// Character classes shared by the text parser's source files (not part of
// the library's interface).
#pragma once

namespace korva {

namespace parse {

// The isspace set of the "C" locale, fixed so that a process locale cannot
// turn bytes of 0x80 and above into separators.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Value of a hexadecimal digit, or -1.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to maxDigits hexadecimal digits at p (maxDigits 0: no limit), wrapping
// in 32 bits. Moves p past them; false, p unmoved, when there is none.
inline bool readHexDigits(const char*& p, unsigned& value, int maxDigits) {
  unsigned v = 0;
  int count = 0;
  while (maxDigits == 0 || count < maxDigits) {
    const int digit = hexDigitValue(*p);
    if (digit < 0) break;
    v = v * 16u + static_cast<unsigned>(digit);
    ++p;
    ++count;
  }
  if (count == 0) return false;
  value = v;
  return true;
}

inline const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

}  // namespace parse

}  // namespace korva
