// Reading korva-send's command line: options, then at most one target, then
// input files. Options write the process-wide settings of front/settings.h.
#pragma once

#include <string>
#include <vector>

namespace korva {

enum class InputMode { Files, PflLists };

struct CommandLine {
  std::string target = "dcmstore://Local";
  std::vector<std::string> inputs;  // verbatim, in order; empty: read standard input
  InputMode inputMode = InputMode::Files;
};

// Parses argv into `commandLine` and the settings. Returns -1 when the run
// goes on, otherwise the exit status to end with at once (--help,
// --helpadvanced, --version, a profile that cannot be found, an option
// missing its value); the text has then been written to standard error.
int parseCommandLine(int argc, char** argv, CommandLine& commandLine);

// Releases what --anonymize loaded.
void releaseAnonymizeProfile();

}  // namespace korva
