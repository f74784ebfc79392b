// DICOM peers for end-to-end tests: storescp, dcmqrscp and Orthanc, each
// started in its own temporary directory on a free loopback port, waited for
// until it listens, and stopped (directory removed) when its owner drops it.
// Peers get TCP_NODELAY=1 so that small exchanges are not held back.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace korva {

namespace test {

// A peer another peer may send C-MOVE sub-operations to.
struct MoveDestination {
  std::string aeTitle;
  int port;
};

class DicomPeer {
 public:
  DicomPeer(const std::string& aeTitle, int port);
  ~DicomPeer();
  DicomPeer(const DicomPeer&) = delete;
  DicomPeer& operator=(const DicomPeer&) = delete;

  const std::string& aeTitle() const { return aeTitle_; }
  int port() const { return port_; }
  int httpPort() const { return httpPort_; }           // Orthanc only, else 0
  std::string address() const;                          // "127.0.0.1:<port>"
  const std::string& directory() const { return directory_.path(); }
  // Where received objects end up (storescp: flat, one file per object;
  // dcmqrscp and Orthanc: their own database layout).
  std::string storageDirectory() const { return directory_.file("storage"); }
  std::string log() const { return readFile(logPath()); }
  // Polls the log until it contains text or the time is up.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
  bool running() { return process_ && process_->running(); }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Stops the peer; its exit status as runProgram reports it (-1 when it
  // was never started).
  int stop();

  // Starts argv with its log in the peer's directory and waits until every
  // given port accepts connections; false when it did not come up.
  // environment is added to the peer's environment.
  bool launch(const std::vector<std::string>& argv, const std::vector<int>& ports,
              const std::map<std::string, std::string>& environment = {});
  void setHttpPort(int port) { httpPort_ = port; }

 private:
  std::string logPath() const { return directory_.file("peer.log"); }

  TempDir directory_;
  std::string aeTitle_;
  int port_;
  int httpPort_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

// storescp keeping received files in storageDirectory(); extraArguments are
// added before the port (e.g. "--refuse"). Null when it did not start.
std::unique_ptr<DicomPeer> startStoreScp(const std::string& aeTitle = "STORESCP",
                                         const std::vector<std::string>& extraArguments = {});

// dcmqrscp serving one read-write storage area under aeTitle, with the given
// move destinations, keeping at most maxStudies studies (it drops the oldest
// beyond that). Null when it did not start.
std::unique_ptr<DicomPeer> startDcmQrScp(const std::string& aeTitle = "QRSCP",
                                         const std::vector<MoveDestination>& destinations = {},
                                         int maxStudies = 100);

// Orthanc with its DICOM and HTTP ports free on loopback, storage in the
// peer's directory, every DICOM service allowed to any caller, and the
// given move destinations. Null when it did not start.
// A non-empty luaScript is installed as the archive's Lua script (for
// example a ReceivedInstanceFilter that refuses objects).
std::unique_ptr<DicomPeer> startOrthanc(const std::string& aeTitle = "ORTHANC",
                                        const std::vector<MoveDestination>& destinations = {},
                                        const std::string& luaScript = "");

// Sends files to the peer with storescu; true when storescu succeeded.
bool storeWithStoreScu(const DicomPeer& peer, const std::vector<std::string>& files,
                       const std::string& callingAETitle = "STORESCU");

// Regular files below directory, recursively, sorted.
std::vector<std::string> listFiles(const std::string& directory);

}  // namespace test

}  // namespace korva
