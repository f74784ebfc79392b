/*
 * Formats printf-style messages into one bounded buffer and passes them to the shared logger at
 * the level that matches their weight.
 */
#include "archive/archive_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dicom/program_log.h"

namespace korva {

namespace {

LogLevel levelOf(int weight) {
  switch (weight) {
    case kArchiveLogFailure:
      return LogLevel::kError;
    case kArchiveLogRefusal:
      return LogLevel::kWarn;
    case kArchiveLogTrace:
      return LogLevel::kInfo;
    default:
      return LogLevel::kDebug;
  }
}

}  // namespace

void archive_log(int weight, const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  // The logger's layout ends every line itself.
  const size_t length = std::strlen(message);
  // Strips one line end at most. Text beyond 1023 characters is cut before this, and its line end
  // with it.
  if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
  // The finished text goes through "%s" so that percent signs in it are not read as conversions.
  log_write("korva.archive", levelOf(weight), "%s", message);
}

}  // namespace korva
