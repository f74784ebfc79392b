#include "archive/archive_log.h"

#include <cstdarg>
#include <cstdio>

#include "store/local_store.h"
#include "util/logprintf.h"

namespace korva {

void archive_log(int threshold, const char* format, ...) {
  if (!local_store.logStream() || local_store.verbosityLevel() <= threshold) return;
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  logprintf(local_store.logStream(), "%s", message);
}

}  // namespace korva
