/*
 * Reads the shared log options into a LogSettings and turns that into one appender on the
 * toolkit's root logger. One table, kLevels, ties each level name to our level, the toolkit's
 * level and the store's verbosity, and the lookups by name and by level both go through it. The
 * options have to be read before log_configure, which applies the settings as they are at that
 * moment. log_write then filters and formats through the toolkit logger of the given name.
 */
#include "dicom/program_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/consap.h"
#include "dcmtk/oflog/fileap.h"
#include "dcmtk/oflog/layout.h"
#include "dcmtk/oflog/oflog.h"

namespace korva {

namespace {

namespace log4 = dcmtk::log4cplus;

// The same time stamp and process id as logprintf's lines, so that the
// store's diagnostics read like the rest.
const char kPattern[] = "%D{%Y-%m-%d %H:%M:%S} [%i]: %P: %m%n";

struct LevelName {
  const char* name;
  LogLevel level;
  log4::LogLevel toolkitLevel;
  int storeVerbosity;
};

// Fatal stays first: entryOf falls back to this entry for a level it does not find.
const LevelName kLevels[] = {
    {"fatal", LogLevel::kFatal, log4::FATAL_LOG_LEVEL, 0}, {"error", LogLevel::kError, log4::ERROR_LOG_LEVEL, 0},
    {"warn", LogLevel::kWarn, log4::WARN_LOG_LEVEL, 0},    {"info", LogLevel::kInfo, log4::INFO_LOG_LEVEL, 3},
    {"debug", LogLevel::kDebug, log4::DEBUG_LOG_LEVEL, 5}, {"trace", LogLevel::kTrace, log4::TRACE_LOG_LEVEL, 5},
};

const LevelName& entryOf(LogLevel level) {
  for (const LevelName& entry : kLevels)
    if (entry.level == level) return entry;
  return kLevels[0];
}

// A null shortName means the option has only a long form.
bool is(const char* argument, const char* shortName, const char* longName) {
  return (shortName && std::strcmp(argument, shortName) == 0) || std::strcmp(argument, longName) == 0;
}

}  // namespace

bool log_parseLevel(const char* text, LogLevel& level) {
  for (const LevelName& entry : kLevels) {
    if (text && std::strcmp(text, entry.name) == 0) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

// Returns kLogOptionNotOurs with i unchanged, so the caller can try argv[i] as something else. For
// "--log-level debug" at i = 3, i ends at 4, and the caller's own increment then moves past the
// value.
int log_takeOption(int argc, char** argv, int& i, LogSettings& settings, std::string* error) {
  const char* argument = argv[i];
  if (is(argument, "-q", "--quiet")) {
    settings.level = LogLevel::kFatal;
  } else if (is(argument, "-v", "--verbose")) {
    settings.level = LogLevel::kInfo;
  } else if (is(argument, "-d", "--debug")) {
    settings.level = LogLevel::kDebug;
  } else if (is(argument, nullptr, "--log-level") || is(argument, nullptr, "--log-file")) {
    if (i + 1 >= argc) {
      *error = std::string("missing value for ") + argument;
      return kLogOptionBad;
    }
    const char* value = argv[++i];
    if (is(argument, nullptr, "--log-file")) {
      // An empty name in LogSettings means standard error, so it cannot stand for a file here.
      if (!*value) {
        *error = "empty log file name";
        return kLogOptionBad;
      }
      settings.file = value;
    } else if (!log_parseLevel(value, settings.level)) {
      *error = std::string("bad log level: ") + value;
      return kLogOptionBad;
    }
  } else {
    return kLogOptionNotOurs;
  }
  return kLogOptionTaken;
}

const char* log_optionsUsage() {
  return "  -q, --quiet               log fatal errors only\n"
         "  -v, --verbose             log at level info\n"
         "  -d, --debug               log at level debug\n"
         "      --log-level LEVEL     fatal, error, warn, info, debug or trace\n"
         "      --log-file FILE       append the log to FILE (default standard error)\n";
}

FILE* log_configure(const LogSettings& settings, std::string* error) {
  FILE* stream = stderr;
  if (!settings.file.empty()) {
    // Opened before the logger is touched: on failure the root logger keeps its appenders and
    // level.
    stream = std::fopen(settings.file.c_str(), "a");
    if (!stream) {
      *error = "cannot open log file " + settings.file + ": " + std::strerror(errno);
      return nullptr;
    }
    // Line buffering hands each line to the file as it ends, since the appender writes to the same
    // file through a handle of its own.
    setvbuf(stream, nullptr, _IOLBF, 0);
  }
  log4::SharedAppenderPtr appender(
      settings.file.empty()
          ? static_cast<log4::Appender*>(new log4::ConsoleAppender(true, true))
          : new log4::FileAppender(settings.file.c_str(), STD_NAMESPACE ios_base::app, true));
  appender->setLayout(OFunique_ptr<log4::Layout>(new log4::PatternLayout(kPattern)));
  log4::Logger root = log4::Logger::getRoot();
  // Appenders left from before would print each message a second time.
  root.removeAllAppenders();
  root.addAppender(appender);
  root.setLogLevel(entryOf(settings.level).toolkitLevel);
  return stream;
}

int log_storeVerbosity(LogLevel level) { return entryOf(level).storeVerbosity; }

void log_write(const char* name, LogLevel level, const char* format, ...) {
  OFLogger logger = OFLog::getLogger(name);
  const log4::LogLevel toolkitLevel = entryOf(level).toolkitLevel;
  if (!logger.isEnabledFor(toolkitLevel)) return;
  // vsnprintf cuts a longer message to 1023 characters and the ending null.
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  logger.forcedLog(toolkitLevel, message);
}

}  // namespace korva
