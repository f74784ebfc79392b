/*
 * Builds a result line in memory, escaping each value as it is added, and writes it out in one go.
 * Keys are appended unescaped, so they must hold no tab, '=' or line end.
 */
#include "storetool/store_tool_output.h"

namespace korva {

std::string escapeResultValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  for (unsigned char c : value) {
    // A tab becomes %09 and '%' itself %25, which keeps the escaping reversible; bytes from 0x80
    // up pass unchanged.
    if (c < 0x20 || c == 0x7F || c == '%') {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

ResultLine& ResultLine::add(const std::string& key, const std::string& value) {
  if (!text_.empty()) text_ += '\t';
  text_ += key;
  text_ += '=';
  text_ += escapeResultValue(value);
  return *this;
}

ResultLine& ResultLine::add(const std::string& key, long long value) {
  return add(key, std::to_string(value));
}

bool ResultLine::write(FILE* stream) const {
  fputs(text_.c_str(), stream);
  fputc('\n', stream);
  return !ferror(stream);
}

bool flushResults(FILE* stream) { return fflush(stream) == 0 && !ferror(stream); }

}  // namespace korva
