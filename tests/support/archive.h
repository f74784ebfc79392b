// korva-storescp for end-to-end tests: the real program on a free loopback
// port with a private HOME holding its AE title map and pointing its local
// store at a temporary directory; stopped (SIGTERM) when dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peers.h"
#include "support/sender.h"

namespace korva {

namespace test {

struct ArchiveSetup {
  std::string aeTitle = "KORVA";
  // AE title map lines besides the entry "Local" for the service itself.
  std::string aeTitleMap;
  std::vector<std::string> extraArguments;
  // Base directory of the store; empty: a fresh temporary directory.
  std::string storeDirectory;
};

class ArchiveService {
 public:
  explicit ArchiveService(const ArchiveSetup& setup);
  // Starts the program and waits until it listens; false when it did not.
  bool start();
  DicomPeer& peer() { return *peer_; }
  const SenderHome& home() const { return home_; }
  const std::string& storeDirectory() const { return storeDirectory_; }
  // The service's log (standard output and error, level debug).
  std::string log() const { return peer_->log(); }

 private:
  ArchiveSetup setup_;
  TempDir store_;
  std::string storeDirectory_;
  SenderHome home_;
  std::unique_ptr<DicomPeer> peer_;
};

// A started service, or null when it did not come up.
std::unique_ptr<ArchiveService> startArchive(const ArchiveSetup& setup = {});

// One AE title map line; flags are the entry's service letters ("-": none).
std::string aeTitleMapLine(const std::string& name, const std::string& aeTitle, const std::string& address,
                           const std::string& flags = "-");

}  // namespace test

}  // namespace korva
