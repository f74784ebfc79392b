// Diagnostics of the archive service: log lines (logprintf) on the store's
// log stream at the store's verbosity, so that one option and one stream
// govern both the service and the store.
#pragma once

namespace korva {

// Thresholds: a message is written when the verbosity is above it.
enum {
  kArchiveLogFailure = 1,  // a peer or the store failed
  kArchiveLogRefusal = 1,  // an association or operation was refused
  kArchiveLogTrace = 3,    // one line per association and operation
};

// Writes one log line (format supplies the line end) when local_store has a
// log stream and its verbosity is above threshold.
void archive_log(int threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korva
