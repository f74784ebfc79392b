// Command line of the archive service korva-storescp.
#pragma once

#include <string>

namespace korva {

struct ArchiveOptions {
  int port = 11112;                 // TCP port to listen on (all interfaces)
  std::string aeTitle = "KORVA";    // own AE title; other called titles are refused
  int maxAssociations = 16;         // associations served at a time
  int verbosity = 2;                // store and service diagnostics on standard error
  bool queriesFromAnyPeer = false;  // C-FIND/C-MOVE also from titles not in the AE title map
};

// Results of archive_parseOptions.
enum {
  kArchiveRun = -1,       // options read, run the service
  kArchiveHelpShown = 0,  // --help or --version printed its text on standard output
  kArchiveBadUsage = 1,   // a message and the usage went to standard error
};

// Reads argv into options (defaults for what is not given).
int archive_parseOptions(int argc, char** argv, ArchiveOptions& options);

}  // namespace korva
