/*
 * Writes a named value as one line, or as several when it exceeds the length limit.
 */
#include "util/comment_writer.h"

#include <cstring>

namespace korva {

extern "C" int write_comment_maxlen(FILE* stream, int maxlen, const char* prefix, const char* name,
                                    const char* value) {
  if (!stream || (!name && !value)) return 1;
  if (!prefix) prefix = "";
  if (!name || !value) {
    std::fprintf(stream, "%s%s\n", prefix, name ? name : value);
    return 0;
  }
  size_t length = std::strlen(value);
  // An empty value must take this branch, since the loop below would write no line for it.
  if (maxlen < 1 || length <= static_cast<size_t>(maxlen)) {
    std::fprintf(stream, "%s%s:\t%s\n", prefix, name, value);
    return 0;
  }
  // With maxlen 4, a value of 10 characters gives lines of 4, 4 and 2.
  for (size_t offset = 0; offset < length; offset += maxlen) {
    std::fprintf(stream, "%s%s%s:\t%.*s\n", prefix, offset == 0 ? "" : "+", name, maxlen, value + offset);
  }
  return 0;
}

}  // namespace korva
