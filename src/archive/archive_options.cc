#include "archive/archive_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dicom/version_banner.h"

namespace korva {

namespace {

constexpr int kMaxAETitleLength = 16;

const char kUsage[] =
    "Usage: korva-storescp [options]\n"
    "The local archive's DICOM service: stores, finds and moves images of the local store.\n"
    "  -p, --port N              TCP port to listen on (default 11112)\n"
    "  -a, --aetitle AE          own AE title (default KORVA)\n"
    "  -m, --max-associations N  associations served at a time (default 16)\n"
    "  -v, --verbosity N         diagnostics level on standard error (default 2)\n"
    "      --any-peer            answer C-FIND and C-MOVE from any calling AE title,\n"
    "                            not only from those in the AE title map\n"
    "  -h, --help                show this text\n"
    "      --version             show the version\n";

bool readNumber(const char* text, int low, int high, int& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

bool usableAETitle(const char* title) {
  const size_t length = std::strlen(title);
  if (length == 0 || length > kMaxAETitleLength || title[0] == ' ') return false;
  for (size_t i = 0; i < length; ++i)
    if (title[i] == '\\' || static_cast<unsigned char>(title[i]) < 0x20 || static_cast<unsigned char>(title[i]) > 0x7e)
      return false;
  return true;
}

int badUsage(const char* message, const char* argument) {
  std::fprintf(stderr, "korva-storescp: %s: %s\n%s", message, argument, kUsage);
  return kArchiveBadUsage;
}

bool is(const char* argument, const char* shortName, const char* longName) {
  return (shortName && std::strcmp(argument, shortName) == 0) || std::strcmp(argument, longName) == 0;
}

}  // namespace

int archive_parseOptions(int argc, char** argv, ArchiveOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (is(argument, "-h", "--help")) {
      std::fputs(kUsage, stdout);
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
    const bool takesValue = is(argument, "-p", "--port") || is(argument, "-a", "--aetitle") ||
                            is(argument, "-m", "--max-associations") || is(argument, "-v", "--verbosity");
    if (!takesValue) return badUsage("unknown option", argument);
    if (i + 1 >= argc) return badUsage("missing value for", argument);
    const char* value = argv[++i];
    if (is(argument, "-p", "--port")) {
      if (!readNumber(value, 1, 65535, options.port)) return badUsage("bad port", value);
    } else if (is(argument, "-a", "--aetitle")) {
      if (!usableAETitle(value)) return badUsage("bad AE title", value);
      options.aeTitle = value;
    } else if (is(argument, "-m", "--max-associations")) {
      if (!readNumber(value, 1, 1000, options.maxAssociations)) return badUsage("bad association count", value);
    } else if (!readNumber(value, 0, 9, options.verbosity)) {
      return badUsage("bad verbosity", value);
    }
  }
  return kArchiveRun;
}

}  // namespace korva
