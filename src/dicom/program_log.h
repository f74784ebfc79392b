// The log of a program, on the toolkit's logger: one format and one level
// filter for our own messages and the toolkit's, to standard error or to a
// file, with the command-line options every program of the system shares:
//   -q, --quiet            level fatal
//   -v, --verbose          level info
//   -d, --debug            level debug
//       --log-level LEVEL  fatal, error, warn, info, debug or trace
//       --log-file FILE    append to FILE instead of standard error
#pragma once

#include <cstdio>
#include <string>

namespace korva {

enum class LogLevel { kFatal, kError, kWarn, kInfo, kDebug, kTrace };

struct LogSettings {
  LogLevel level = LogLevel::kWarn;
  std::string file;  // empty: standard error
};

// Results of log_takeOption.
enum {
  kLogOptionNotOurs = 0,  // argv[i] is none of the log options
  kLogOptionTaken = 1,    // read into settings; i is at its last argument
  kLogOptionBad = -1,     // a missing or unknown value; *error says which
};

// Reads argv[i] (and its value, advancing i) when it is a log option.
int log_takeOption(int argc, char** argv, int& i, LogSettings& settings, std::string* error);

// The level named by text ("fatal" ... "trace"); false for anything else.
bool log_parseLevel(const char* text, LogLevel& level);

// The option lines for a usage text, ending in a line end.
const char* log_optionsUsage();

// Sends the toolkit's root logger, and so every logger of the process, to
// settings.file (appended to) or standard error, at settings.level, each
// line "YYYY-MM-DD hh:mm:ss [pid]: L: message" (L the level's first letter).
// Returns the stream for diagnostics written with logprintf beside it (the
// store's): standard error, or the log file opened for appending and line
// buffered (the caller may keep it to the end of the process); null when the
// log file cannot be opened, with *error set.
FILE* log_configure(const LogSettings& settings, std::string* error);

// The store's verbosity for a log level: none up to warn (the programs
// report what fails themselves), the store's failures from info, its
// traces from debug.
int log_storeVerbosity(LogLevel level);

// Writes one line at level through the logger named name (for example
// "korva.archive"), the message formatted as by printf (no line end).
void log_write(const char* name, LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace korva
