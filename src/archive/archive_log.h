// Diagnostics of the archive service: log lines (logprintf) on one stream
// at one verbosity, which the program sets to the store's, so that one
// option and one stream govern both the service and the store.
#pragma once

#include <cstdio>

namespace korva {

// Thresholds: a message is written when the verbosity is above it.
enum {
  kArchiveLogFailure = 1,  // a peer or the store failed
  kArchiveLogRefusal = 1,  // an association or operation was refused
  kArchiveLogTrace = 3,    // one line per association and operation
};

// Sets the stream (not owned; null for none, the start) and the verbosity of
// archive_log for the rest of the process.
void archive_setLog(FILE* stream, int verbosity);

// Writes one log line (format supplies the line end) when a stream is set
// and the verbosity is above threshold.
void archive_log(int threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korva
