#include "archive/archive_log.h"

#include <cstdarg>

#include "util/logprintf.h"

namespace korva {

namespace {

FILE* logStream = nullptr;
int logVerbosity = 0;

}  // namespace

void archive_setLog(FILE* stream, int verbosity) {
  logStream = stream;
  logVerbosity = verbosity;
}

void archive_log(int threshold, const char* format, ...) {
  if (!logStream || logVerbosity <= threshold) return;
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  logprintf(logStream, "%s", message);
}

}  // namespace korva
