/*
 * Turns the arguments into global settings and a CommandLine with target, inputs and input mode.
 * parseCommandLine looks each argument up in the kOptions table and lets applyOption act on it by
 * its kind, either writing through a pointer from the table or calling a helper. Options come
 * first: the first argument that is no known option is the target, and what follows it is input.
 * Settings change as they are read, so those given before a failing option stay set.
 */
#include "front/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "anon/ruleset.h"
#include "dicom/version_banner.h"
#include "front/parallel_send.h"
#include "front/settings.h"
#include "ident/installpath.h"

namespace korva {

namespace {

// Differs from the 0 and 1 that end the run, so a final status can be told from leave to go on.
constexpr int kContinue = -1;
constexpr char kProfileSearchList[] = "share/korva/override:~/.korva/share:share/korva:.";

// Options beyond the original set, listed after its unchanged text.
void printMoreOptions() {
  std::fprintf(
      stderr,
      "\n"
      "More options:\n"
      "--version              - show the version of this program and of its toolkit\n"
      "--aetitle name         - call the peer as AE title name (default KorvaStore)\n"
      "--scan-directories     - a directory among the files stands for the files in it\n"
      "--recurse              - like --scan-directories, including sub-directories\n"
      "--summary              - print the counts of the run at its end\n"
      "--decompress           - decode compressed files for peers and file:// targets\n"
      "                         that take uncompressed transfer syntaxes only\n"
      "--acse-timeout n       - association set-up and release timeout in s (default %d)\n"
      "--dimse-timeout n      - timeout for each answer of the target in s (default %d)\n"
      "--associations n       - send over n associations at once (default 1, at most %d)\n"
      "--association-per-file - one association per file instead of sharing one\n"
      "A peer without an AE title map entry is reached as\n"
      "dcmstore://AETITLE@host:port.\n",
      kDefaultAcseTimeoutSeconds, kDefaultDimseTimeoutSeconds, kMaxSendingProcesses);
}

void printUsage(const char* programName) {
  std::fprintf(stderr,
               "Usage: %s [options] [target] [files ...]\n"
               "Send DICOM files to [target].\n"
               "If no target is given, dcmstore://Local is assumed.\n"
               "[target] may be either dcmstore://[AE-Name] or file://filename\n"
               "If no files are given, a single file is read from stdin.\n"
               "\n"
               "Allowable options are:\n"
               "--timeout              - change connection timeout in s\n"
               "--anonymize profile    - apply the given anonymization profile before sending\n"
               "--input-pfl            - input file is a PFL list of DICOM files\n"
               "--keep-transfer-syntax - on file:// targets, keep the transfer syntax. \n"
               "                         Otherwise it tries to convert to LE explicit.\n"
               "To show advanced options, use --helpadvanced.\n",
               programName);
  printMoreOptions();
}

void printAdvancedUsage() {
  std::fputs(
      "Advanced options (for testing purposes, only work for dcmstore-targets):\n"
      "--test-repeat-study  n - send each file as n studies repeatedly\n"
      "--test-repeat-series n - send each file as n series  repeatedly\n"
      "--test-repeat-image  n - send each file as n images  repeatedly\n"
      "--generate-names       - invent a new patient name for each study\n"
      "--verbose              - show sending progress\n",
      stderr);
}

// For the name "basic" this looks for config/dicom/anonymize/basic.ano along kProfileSearchList. A
// profile loaded earlier is dropped only once the new file was found, so a failed lookup leaves it
// in place.
int loadAnonymizeProfile(const char* profileName) {
  char relativePath[1024];
  std::snprintf(relativePath, sizeof relativePath, "config/dicom/anonymize/%s.ano", profileName);
  const char* found = getfilepath(kProfileSearchList, relativePath, R_OK);
  if (!found) {
    std::fputs("Anonymization profile not found.\n", stderr);
    return 1;
  }
  releaseAnonymizeProfile();
  // The lookup's result lives in a shared buffer.
  const size_t size = std::strlen(found) + 1;
  // size includes the ending null, so the copy is a complete string.
  anonymize_profile_path = std::make_unique<char[]>(size);
  std::memcpy(anonymize_profile_path.get(), found, size);
  // Built from our copy of the path, which therefore has to be filled in first.
  anonymize_ruleset = std::make_unique<AnonymizeRuleset>(anonymize_profile_path.get());
  return kContinue;
}

// Decides what applyOption does with an option and, through takesValue, whether the next argument
// belongs to it.
enum class OptionKind {
  Help, HelpAdvanced, Version, InputPfl, Flag, GenerateNames, Number, Seconds, Profile, Recurse, AeTitle
};

// One row of kOptions. applyOption dereferences flag for Flag, GenerateNames and Recurse, and
// number for Number and Seconds, without checking for null, so a row of these kinds must set that
// pointer. Rows of the other kinds leave both null.
struct Option {
  const char* name;
  OptionKind kind;
  bool* flag;
  int* number;
};

// The longest AE title DICOM allows.
constexpr size_t kMaxAeTitleLength = 16;

// The length is counted in bytes. A backslash is refused because DICOM uses it to separate
// multiple values. On failure the calling AE title stays as it was.
int setCallingAeTitle(const char* aeTitle) {
  const size_t length = std::strlen(aeTitle);
  if (length == 0 || length > kMaxAeTitleLength || std::strchr(aeTitle, '\\')) {
    std::fputs("Option --aetitle needs an AE title of 1 to 16 characters without a backslash.\n", stderr);
    return 1;
  }
  calling_ae_title = aeTitle;
  return kContinue;
}

const Option kOptions[] = {
    {"--help", OptionKind::Help, nullptr, nullptr},
    {"--helpadvanced", OptionKind::HelpAdvanced, nullptr, nullptr},
    {"--version", OptionKind::Version, nullptr, nullptr},
    {"--timeout", OptionKind::Number, nullptr, &connect_timeout},
    {"--acse-timeout", OptionKind::Seconds, nullptr, &acse_timeout},
    {"--dimse-timeout", OptionKind::Seconds, nullptr, &dimse_timeout},
    {"--anonymize", OptionKind::Profile, nullptr, nullptr},
    {"--input-pfl", OptionKind::InputPfl, nullptr, nullptr},
    {"--keep-transfer-syntax", OptionKind::Flag, &keep_transfer_syntax, nullptr},
    {"--test-repeat-study", OptionKind::Number, nullptr, &repeat_studies},
    {"--test-repeat-series", OptionKind::Number, nullptr, &repeat_series},
    {"--test-repeat-image", OptionKind::Number, nullptr, &repeat_images},
    {"--generate-names", OptionKind::GenerateNames, &generate_names, nullptr},
    {"--verbose", OptionKind::Flag, &verbose_progress, nullptr},
    {"--aetitle", OptionKind::AeTitle, nullptr, nullptr},
    {"--scan-directories", OptionKind::Flag, &scan_directories, nullptr},
    {"--recurse", OptionKind::Recurse, &recurse_directories, nullptr},
    {"--summary", OptionKind::Flag, &show_summary, nullptr},
    {"--decompress", OptionKind::Flag, &decompress_input, nullptr},
    {"--associations", OptionKind::Number, nullptr, &concurrent_associations},
    {"--association-per-file", OptionKind::Flag, &association_per_file, nullptr},
};

// Whole names only: neither an abbreviation nor "--timeout=5" matches. Null tells parseCommandLine
// that the options are over.
const Option* findOption(const char* argument) {
  for (const Option& option : kOptions)
    if (std::strcmp(argument, option.name) == 0) return &option;
  return nullptr;
}

// A new kind that reads value in applyOption has to be listed here, or it is handed a null
// pointer.
bool takesValue(OptionKind kind) {
  return kind == OptionKind::Number || kind == OptionKind::Seconds || kind == OptionKind::Profile ||
         kind == OptionKind::AeTitle;
}

// Applies one option; returns kContinue or the status that ends the run.
int applyOption(const Option& option, const char* programName, const char* value,
                CommandLine& commandLine) {
  switch (option.kind) {
    case OptionKind::Help:
      printUsage(programName);
      // Both help texts end the run with status 1, --version with 0.
      return 1;
    case OptionKind::HelpAdvanced:
      printAdvancedUsage();
      return 1;
    case OptionKind::Version:
      // Standard error like every other text: the sender keeps standard output clean.
      printVersionBanner(stderr, "korva-send");
      return 0;
    case OptionKind::InputPfl:
      commandLine.inputMode = InputMode::PflLists;
      return kContinue;
    case OptionKind::GenerateNames:
      // Seeds random() from the clock in whole seconds, so runs started within the same second get
      // the same sequence.
      srandom(static_cast<unsigned>(std::time(nullptr)));
      *option.flag = true;
      return kContinue;
    case OptionKind::Flag:
      *option.flag = true;
      return kContinue;
    // Stored as strtol reads it, with no bounds applied here, unlike Seconds.
    case OptionKind::Number:
      *option.number = static_cast<int>(std::strtol(value, nullptr, 10));
      return kContinue;
    // For "30" the result is 30; "0", "-5" and "abc" all end as 1.
    case OptionKind::Seconds:
      // Never unbounded: a wait without end is what these options prevent.
      *option.number = std::max(1, static_cast<int>(std::strtol(value, nullptr, 10)));
      return kContinue;
    case OptionKind::Profile:
      return loadAnonymizeProfile(value);
    // Recursing implies scanning, so --recurse works without --scan-directories.
    case OptionKind::Recurse:
      *option.flag = true;
      scan_directories = true;
      return kContinue;
    case OptionKind::AeTitle:
      return setCallingAeTitle(value);
  }
  // Not reached for the kinds listed above, as each case returns.
  return kContinue;
}

}  // namespace

// The rule set goes before the path it was built from. With no profile loaded, both resets do
// nothing.
void releaseAnonymizeProfile() {
  anonymize_ruleset.reset();
  anonymize_profile_path.reset();
}

int parseCommandLine(int argc, char** argv, CommandLine& commandLine) {
  int index = 1;
  while (index < argc) {
    const Option* option = findOption(argv[index]);
    if (!option) {
      // An argument after the target is input even when it is spelled like an option. A name
      // missing from kOptions lands here too and is taken as the target.
      commandLine.target = argv[index];
      commandLine.inputs.assign(argv + index + 1, argv + argc);
      break;
    }
    const bool withValue = takesValue(option->kind);
    // Only the presence of a value is checked: in "--aetitle --verbose" the second word becomes
    // the AE title.
    if (withValue && index + 1 >= argc) {
      std::fprintf(stderr, "Option %s needs a value.\n", option->name);
      return 1;
    }
    int status = applyOption(*option, argv[0], withValue ? argv[index + 1] : nullptr, commandLine);
    if (status != kContinue) return status;
    // An option with a value takes up two arguments; stepping by one would read the value as the
    // next option or as the target.
    index += withValue ? 2 : 1;
  }
  return kContinue;
}

}  // namespace korva
