// Text parser library: the token reader (parse_getstring) and its quoting
// counterpart (parse_string_makeescaped), which must stay each other's inverse.
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/bounded_string.h"
#include "util/parse.h"
#include "util/parse_chars.h"

namespace korva {

using parse::readHexDigits;
using parse::isBlank;
using parse::skipBlanks;

namespace {

enum class QuoteMode { kBare, kSingle, kDouble };

constexpr int kMaxHexEscapeDigits = 2;
constexpr int kMaxOctalEscapeDigits = 3;

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Bytes that the escaped form writes as \xHH.
bool needsHexEscape(unsigned char c) { return c < 0x20 || c >= 0x80; }

// The letter of c's two-character escape, or NUL when c has none.
char shortEscapeLetter(char c) {
  switch (c) {
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return '\0';
  }
}

// Reads the escape after a backslash inside double quotes at p (the backslash
// is already consumed). Stores at most one byte into out and returns how many
// it stored; sets markTranslation for \i at the start of a token.
int readEscape(const char*& p, char& out, bool translationAllowed, bool nothingStored, bool& markTranslation) {
  const char c = *p;
  switch (c) {
    case '"':
    case '\'':
    case '\\':
      ++p;
      out = c;
      return 1;
    case 'n':
      ++p;
      out = '\n';
      return 1;
    case 'r':
      ++p;
      out = '\r';
      return 1;
    case 't':
      ++p;
      out = '\t';
      return 1;
    case 'x': {
      ++p;
      unsigned value = 0;
      if (!readHexDigits(p, value, kMaxHexEscapeDigits)) return 0;
      out = static_cast<char>(value);
      return 1;
    }
    case 'i':
      if (translationAllowed && nothingStored) {
        ++p;
        markTranslation = true;
      }
      return 0;  // otherwise the backslash is dropped, the i read as usual
    default:
      break;
  }
  if (isOctalDigit(c)) {
    unsigned value = 0;
    for (int digits = 0; digits < kMaxOctalEscapeDigits && isOctalDigit(*p); ++digits) {
      value = value * 8u + static_cast<unsigned>(*p++ - '0');
    }
    out = static_cast<char>(value & 0xFFu);
    return 1;
  }
  return 0;  // the backslash is dropped, the character read as usual
}

}  // namespace

extern "C" {

int parse_getstring(char** cursor, char* buffer, int size, int translate) {
  if (cursor == nullptr || *cursor == nullptr) return 1;
  const char* p = skipBlanks(*cursor);
  *cursor = const_cast<char*>(p);
  if (*p == '\0') return 1;
  if (buffer == nullptr || size < 1) return -1;

  QuoteMode mode = QuoteMode::kBare;
  bool markTranslation = false;
  int stored = 0;
  while (stored < size - 1 && *p != '\0') {
    const char c = *p;
    if (mode == QuoteMode::kBare) {
      if (isBlank(c)) break;
      ++p;
      if (c == '"') {
        mode = QuoteMode::kDouble;
      } else if (c == '\'') {
        mode = QuoteMode::kSingle;
      } else {
        buffer[stored++] = c;
      }
    } else if (mode == QuoteMode::kSingle) {
      ++p;
      if (c == '\'') {
        mode = QuoteMode::kBare;
      } else {
        buffer[stored++] = c;
      }
    } else {
      ++p;
      if (c == '"') {
        mode = QuoteMode::kBare;
      } else if (c == '\\') {
        char byte = '\0';
        if (readEscape(p, byte, translate != 0, stored == 0, markTranslation) > 0) buffer[stored++] = byte;
      } else {
        buffer[stored++] = c;
      }
    }
  }
  buffer[stored] = '\0';
  *cursor = const_cast<char*>(p);
  // Stopped inside quotes with text left: the token goes on (a blank there
  // is part of it), so it did not fit.
  if (*p != '\0' && (mode != QuoteMode::kBare || !isBlank(*p))) return -1;

  if (markTranslation) {
    const char* translated = dcgettext(nullptr, buffer, LC_MESSAGES);
    if (translated != nullptr && translated != buffer && std::strcmp(translated, buffer) != 0) {
      vr_strncpy(buffer, translated, static_cast<unsigned>(size));  // a cut translation is kept
    }
  }
  return 0;
}

int string_needs_escaping(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  for (const char* p = text; *p != '\0'; ++p) {
    // A bare single quote would start a quoted section when read back.
    if (isBlank(*p) || *p == '"' || *p == '\\' || *p == '\'') return 1;
  }
  return 0;
}

int parse_string_makeescaped(const char* text, char** escaped) {
  if (escaped == nullptr) return 1;
  *escaped = nullptr;
  if (text == nullptr) text = "";
  if (!string_needs_escaping(text)) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 1;
    std::memcpy(copy, text, length + 1);
    *escaped = copy;
    return 0;
  }

  std::size_t size = 3;  // two double quotes and the terminator
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (shortEscapeLetter(*p) != '\0') {
      size += 2;
    } else if (needsHexEscape(c)) {
      size += 4;
    } else {
      size += 1;
    }
  }
  char* result = static_cast<char*>(std::malloc(size));
  if (result == nullptr) return 1;

  static const char kHexDigits[] = "0123456789abcdef";
  char* out = result;
  *out++ = '"';
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const char letter = shortEscapeLetter(*p);
    if (letter != '\0') {
      *out++ = '\\';
      *out++ = letter;
    } else if (needsHexEscape(c)) {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = kHexDigits[c >> 4];
      *out++ = kHexDigits[c & 0x0F];
    } else {
      *out++ = *p;
    }
  }
  *out++ = '"';
  *out++ = '\0';
  const std::size_t written = static_cast<std::size_t>(out - result);
  if (written != size) {
    std::fprintf(stderr, "AIEE:parse_string_makeescaped() lengthcheck: %d %d.\n", static_cast<int>(written),
                 static_cast<int>(size));
  }
  *escaped = result;
  return 0;
}

}  // extern "C"

}  // namespace korva
