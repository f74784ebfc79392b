// Command line of the archive service korva-storescp.
#pragma once

#include <string>

#include "dicom/program_log.h"

namespace korva {

struct ArchiveOptions {
  int port = 11112;                 // TCP port to listen on
  std::string bindAddress;          // IPv4 address or host name to listen on; empty: all
  std::string aeTitle = "KORVA";    // own AE title; other called titles are refused
  std::string storeDirectory;       // the store's base directory; empty: from the LocalStoreDir files
  int maxAssociations = 16;         // associations served at a time
  int maxPeerConnections = 8;       // connections open at a time from one peer address
  int requestTimeout = 10;          // seconds a new connection has to send its association request
  bool queriesFromAnyPeer = false;  // callers not in the AE title map may also query and retrieve
  bool mappedCallersOnly = false;   // callers not in the AE title map are refused
  LogSettings log{LogLevel::kInfo, ""};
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
