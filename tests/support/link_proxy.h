// A loopback TCP proxy standing in for a network link between a sender and
// a DICOM peer: it delays every chunk it forwards by a fixed time in each
// direction (so a round trip costs twice that, while data in flight keeps
// flowing), and it can play a peer that aborts an association part-way.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korva {

namespace test {

struct LinkProxyOptions {
  // Added to every chunk in each direction.
  std::chrono::milliseconds oneWayDelay{0};
  // When positive: on the first connection only, once the peer has sent
  // this many P-DATA PDUs (C-STORE responses), the sender's next P-DATA PDU
  // is answered with an A-ABORT instead of being passed on, and the
  // connection is closed both ways.
  int abortFirstAfterPeerDataPdus = 0;
};

class LinkProxy {
 public:
  // Listens on a free loopback port and forwards each connection to
  // 127.0.0.1:targetPort. listening() tells whether it started.
  LinkProxy(int targetPort, LinkProxyOptions options);
  ~LinkProxy();
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }

  struct Connection;

 private:
  void acceptLoop();

  int targetPort_;
  LinkProxyOptions options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> live_;
  std::thread acceptor_;
};

}  // namespace test

}  // namespace korva
