/*
 * Writes one log record with three stdio calls on the same stream: prefix, message, flush.
 */
#include "util/logprintf.h"

#include <cstdarg>
#include <ctime>

#include <unistd.h>

namespace korva {

extern "C" int logprintf(FILE* stream, const char* format, ...) {
  if (!stream || !format) return 0;
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  int prefixLength = std::fprintf(stream, "%04d-%02d-%02d %02d:%02d:%02d [%d]:", local.tm_year + 1900,
                                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                  static_cast<int>(getpid()));
  va_list arguments;
  va_start(arguments, format);
  int messageLength = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  bool flushed = std::fflush(stream) == 0;
  // Checked only here, so a failed prefix still lets the message and flush be tried.
  if (prefixLength < 0 || messageLength < 0 || !flushed) return -1;
  return prefixLength + messageLength;
}

}  // namespace korva
