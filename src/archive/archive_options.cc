/*
 * Turns the command line into an ArchiveOptions, or into an exit code when the program should not
 * run. archive_parseOptions walks argv once: it deals with help, version and flags itself, offers
 * the argument to the shared log options next, and leaves options with a value to takesValue and
 * readValueOption. Each step answers kArchiveRun to go on, and the first other result ends the
 * walk. Bad input goes through badUsage, which prints the message and the usage.
 */
#include "archive/archive_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dicom/version_banner.h"

namespace korva {

namespace {

constexpr int kMaxAETitleLength = 16;

// This is a printf format whose one %s takes the log options' own help, so a literal percent sign
// added here must be doubled.
const char kUsage[] =
    "Usage: korva-storescp [options]\n"
    "The local archive's DICOM service: stores, finds and moves images of the local store.\n"
    "  -p, --port N              TCP port to listen on (default 11112)\n"
    "  -b, --bind ADDRESS        listen on this IPv4 address or host only (default all)\n"
    "  -a, --aetitle AE          own AE title (default KORVA)\n"
    "  -s, --store DIR           the store's base directory (default: from the\n"
    "                            LocalStoreDir files)\n"
    "  -m, --max-associations N  associations served at a time (default 16)\n"
    "      --max-peer-connections N\n"
    "                            connections open at a time from one peer address\n"
    "                            (default 8)\n"
    "      --request-timeout S   seconds a connection has to request its association\n"
    "                            (default 10)\n"
    "      --mapped-only         refuse callers that are not in the AE title map\n"
    "      --any-peer            callers not in the AE title map may also query and\n"
    "                            retrieve (they may always echo and store)\n"
    "%s"
    "      --verbosity N         older form of --log-level: 0 fatal ... 5 trace\n"
    "  -h, --help                show this text\n"
    "      --version             show the version\n";

void printUsage(FILE* stream) { std::fprintf(stream, kUsage, log_optionsUsage()); }

// Accepts a decimal number from low to high that fills the whole text: "80x" and the empty string
// fail. value is written only on success, so a default survives bad input.
bool readNumber(const char* text, int low, int high, int& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

// Takes 1 to 16 printable ASCII characters. A leading space is refused, while later ones pass; the
// backslash is refused because DICOM uses it to separate values.
bool usableAETitle(const char* title) {
  const size_t length = std::strlen(title);
  if (length == 0 || length > kMaxAETitleLength || title[0] == ' ') return false;
  for (size_t i = 0; i < length; ++i)
    if (title[i] == '\\' || static_cast<unsigned char>(title[i]) < 0x20 || static_cast<unsigned char>(title[i]) > 0x7e)
      return false;
  return true;
}

bool allDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// Returns the exit code so that callers can report and leave in one statement.
int badUsage(const char* message, const char* argument) {
  std::fprintf(stderr, "korva-storescp: %s: %s\n", message, argument);
  printUsage(stderr);
  return kArchiveBadUsage;
}

// Compares whole arguments, so a joined form such as --port=104 does not match --port. shortName
// is null for options that have only a long name.
bool is(const char* argument, const char* shortName, const char* longName) {
  return (shortName && std::strcmp(argument, shortName) == 0) || std::strcmp(argument, longName) == 0;
}

// The old verbosity numbers as levels: 0 fatal, 1 error, 2 warn, 3 info,
// 4 debug, 5 and above trace.
LogLevel levelOfVerbosity(int verbosity) {
  static const LogLevel kLevels[] = {LogLevel::kFatal, LogLevel::kError, LogLevel::kWarn,
                                     LogLevel::kInfo,  LogLevel::kDebug, LogLevel::kTrace};
  // Numbers above 5 share the last entry, so 9 gives trace. A negative number would index before
  // the table; the caller's range of 0 to 9 rules that out.
  return kLevels[verbosity < 5 ? verbosity : 5];
}

// One option with a value; false with a message shown when it is bad.
int readValueOption(const char* argument, const char* value, ArchiveOptions& options) {
  // value must not be null, which the caller ensures. The result is kArchiveRun when the value was
  // stored and kArchiveBadUsage otherwise.
  if (is(argument, "-p", "--port")) {
    if (!readNumber(value, 1, 65535, options.port)) return badUsage("bad port", value);
  } else if (is(argument, "-b", "--bind")) {
    if (!*value) return badUsage("bad bind address", value);
    options.bindAddress = value;
  } else if (is(argument, "-a", "--aetitle")) {
    if (!usableAETitle(value)) return badUsage("bad AE title", value);
    options.aeTitle = value;
  } else if (is(argument, "-s", "--store")) {
    if (!*value) return badUsage("bad store directory", value);
    options.storeDirectory = value;
  } else if (is(argument, "-m", "--max-associations")) {
    if (!readNumber(value, 1, 1000, options.maxAssociations)) return badUsage("bad association count", value);
  } else if (is(argument, nullptr, "--max-peer-connections")) {
    if (!readNumber(value, 1, 1000, options.maxPeerConnections)) return badUsage("bad connection count", value);
  } else if (is(argument, nullptr, "--request-timeout")) {
    if (!readNumber(value, 1, 3600, options.requestTimeout)) return badUsage("bad request timeout", value);
  } else {
    // Everything not matched above lands here, which covers both --verbosity and the older -v. A
    // new option with a value therefore needs its own branch before this one.
    int verbosity = 0;
    if (!readNumber(value, 0, 9, verbosity)) return badUsage("bad verbosity", value);
    options.log.level = levelOfVerbosity(verbosity);
  }
  return kArchiveRun;
}

// This list and the branches of readValueOption must agree: an option missing here is reported as
// unknown, and one listed only here would have its value read as a verbosity.
bool takesValue(const char* argument) {
  return is(argument, "-p", "--port") || is(argument, "-b", "--bind") || is(argument, "-a", "--aetitle") ||
         is(argument, "-s", "--store") || is(argument, "-m", "--max-associations") ||
         is(argument, nullptr, "--max-peer-connections") || is(argument, nullptr, "--request-timeout") ||
         is(argument, nullptr, "--verbosity");
}

}  // namespace

// Arguments are handled strictly from left to right. A bad option before --help wins over it, and
// of a repeated option with a value the last one counts.
int archive_parseOptions(int argc, char** argv, ArchiveOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (is(argument, "-h", "--help")) {
      printUsage(stdout);
      return kArchiveHelpShown;
    }
    if (is(argument, nullptr, "--version")) {
      printVersionBanner(stdout, "korva-storescp");
      return kArchiveHelpShown;
    }
    if (is(argument, nullptr, "--any-peer")) {
      options.queriesFromAnyPeer = true;
      continue;
    }
    if (is(argument, nullptr, "--mapped-only")) {
      options.mappedCallersOnly = true;
      continue;
    }
    // The program takes no operands, so "-v N" can only be the older
    // spelling of --verbosity N.
    const bool oldVerbosity = std::strcmp(argument, "-v") == 0 && i + 1 < argc && allDigits(argv[i + 1]);
    // "-v 3" skips the log options, which would otherwise see the -v first. A -v without a number
    // after it is offered to them like any other argument.
    if (!oldVerbosity) {
      std::string error;
      const int taken = log_takeOption(argc, argv, i, options.log, &error);
      if (taken == kLogOptionBad) return badUsage(error.c_str(), argument);
      if (taken == kLogOptionTaken) continue;
    }
    // -v is not in takesValue, so the older spelling has to be let through here.
    if (!oldVerbosity && !takesValue(argument)) return badUsage("unknown option", argument);
    if (i + 1 >= argc) return badUsage("missing value for", argument);
    // The increment steps over the value, so the loop does not take it for an option. A value that
    // starts with a dash is therefore accepted as a value, as in "-s -dir".
    const int read = readValueOption(argument, argv[++i], options);
    if (read != kArchiveRun) return read;
  }
  return kArchiveRun;
}

}  // namespace korva
