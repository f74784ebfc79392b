/*
 * Copies and appends text within a fixed buffer, reporting a cut through a null result, and
 * searches text without regard to ASCII case. Copy and append share one helper, which appending
 * calls on the unused tail of the buffer.
 */
#include "util/bounded_string.h"

#include <cstring>

#include <strings.h>

namespace korva {

namespace {

// strncpy into room bytes followed by a terminator in the last of them;
// true when all of src fit.
bool copyZeroFilled(char* dest, const char* src, size_t room) {
  // With room 4, "abc" fits, while "abcd" measures 4, is cut to "abc" and gives false; src is
  // never read beyond room bytes.
  size_t length = strnlen(src, room);
  size_t copied = length < room ? length : room - 1;
  std::memcpy(dest, src, copied);
  std::memset(dest + copied, 0, room - copied);
  return length < room;
}

}  // namespace

char* vr_strncpy(char* dest, const char* src, unsigned int size) {
  if (size == 0) return nullptr;
  return copyZeroFilled(dest, src, size) ? dest : nullptr;
}

char* vr_strncat(char* dest, const char* src, unsigned int size) {
  if (size == 0) return nullptr;
  size_t used = strnlen(dest, size);
  if (used >= size) return nullptr;
  return copyZeroFilled(dest + used, src, size - used) ? dest : nullptr;
}

const char* vr_strcasestr(const char* haystack, const char* needle) {
  size_t needleLength = std::strlen(needle);
  if (needleLength == 0) return haystack;
  for (const char* position = haystack; *position != '\0'; ++position) {
    if (strncasecmp(position, needle, needleLength) == 0) return position;
  }
  return nullptr;
}

}  // namespace korva
