// Diagnostics of the archive service: lines of the logger "korva.archive"
// on the toolkit's logger (dicom/program_log.h), so that one level and one
// stream govern the service, the toolkit and the store.
#pragma once

namespace korva {

// The weight of a message, as a log level.
enum {
  kArchiveLogFailure = 1,  // error: a peer or the store failed
  kArchiveLogRefusal = 2,  // warn: an association or operation was refused
  kArchiveLogTrace = 3,    // info: start-up, one line per association and operation
  kArchiveLogDetail = 4,   // debug: one line per image
};

// Writes one log line (format may end in a line end; it is not doubled)
// when the log's level lets its weight through.
void archive_log(int weight, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korva
