// Time-stamped log lines for diagnostics shared by several processes.
#pragma once

#include <cstdio>

namespace korva {

extern "C" {

// Writes "YYYY-MM-DD hh:mm:ss [pid]:" (local time, process id) directly
// followed by the message formatted from `format` as by printf (the message
// supplies its own line end), then flushes the stream so that lines of
// processes sharing a log file do not interleave within a line.
// Returns the number of characters written, 0 (writing nothing) for a null
// stream or format, or -1 when writing fails.
int logprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

}  // namespace korva
