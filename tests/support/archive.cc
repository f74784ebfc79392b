/*
 * Runs the storage program for a test. The constructor picks a free port and fills the private
 * home, start() launches the program with both, and startArchive() does the two in order.
 */
#include "support/archive.h"

namespace korva {

namespace test {

// store_ is declared before storeDirectory_, so its path exists when the fallback needs it.
ArchiveService::ArchiveService(const ArchiveSetup& setup)
    : setup_(setup), storeDirectory_(setup.storeDirectory.empty() ? store_.path() : setup.storeDirectory) {
  // The peer must exist before the title map is written, since the Local entry holds its address.
  peer_ = std::make_unique<DicomPeer>(setup.aeTitle, freeLoopbackPort());
  home_.setLocalStoreDir(storeDirectory_);
  home_.writeAETitleMap(aeTitleMapLine("Local", setup.aeTitle, peer_->address()) + setup.aeTitleMap);
}

bool ArchiveService::start() {
  std::vector<std::string> argv = {KORVA_STORESCP_PATH, "--port", std::to_string(peer_->port()), "--aetitle",
                                   setup_.aeTitle, "--log-level", "debug"};
  argv.insert(argv.end(), setup_.extraArguments.begin(), setup_.extraArguments.end());
  return peer_->launch(argv, {peer_->port()}, {{"HOME", home_.path()}});
}

std::unique_ptr<ArchiveService> startArchive(const ArchiveSetup& setup) {
  auto service = std::make_unique<ArchiveService>(setup);
  if (!service->start()) return nullptr;
  return service;
}

std::string aeTitleMapLine(const std::string& name, const std::string& aeTitle, const std::string& address,
                           const std::string& flags) {
  return name + "\t" + aeTitle + "\t" + address + "\t" + flags + "\n";
}

}  // namespace test

}  // namespace korva
