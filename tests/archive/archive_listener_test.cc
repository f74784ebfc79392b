// The service's own listening socket: what an accepted connection looks
// like, and addresses it cannot listen on.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "archive/archive_listener.h"
#include "support/raw_peer.h"

namespace korva {

namespace {

// The tests listen on port 0, which lets the kernel pick a free port, so the real number has to be
// read back from the socket. It is stored in network byte order, hence ntohs.
int portOf(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(ArchiveListener, AcceptedConnectionsHaveNagleOffAndTheirPeersAddress) {
  std::string error;
  UniqueFd listener(archive_listen("127.0.0.1", 0, &error));
  ASSERT_TRUE(listener.valid()) << error;
  test::RawPeer peer(portOf(listener.get()), "127.0.0.3");
  ASSERT_TRUE(peer.connected());
  AcceptedConnection connection;
  ASSERT_TRUE(archive_accept(listener.get(), 10000, connection));
  EXPECT_EQ(connection.peer, "127.0.0.3");
  // Starts at 0, so only the option read from the socket can make the check below pass.
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(connection.socket.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  // Nothing more waiting: the wait ends empty-handed.
  AcceptedConnection none;
  EXPECT_FALSE(archive_accept(listener.get(), 10, none));
}

TEST(ArchiveListener, UnknownAddressOrTakenPortIsAnError) {
  std::string error;
  // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
  // network.
  EXPECT_LT(archive_listen("no-such-host.invalid", 0, &error), 0);
  EXPECT_NE(error.find("unknown address"), std::string::npos) << error;
  UniqueFd first(archive_listen("127.0.0.1", 0, &error));
  ASSERT_TRUE(first.valid());
  // Without this the message left by the failed lookup above would satisfy the last check even if
  // the second failure wrote none.
  error.clear();
  EXPECT_LT(archive_listen("127.0.0.1", portOf(first.get()), &error), 0);
  EXPECT_FALSE(error.empty());
}

}  // namespace

}  // namespace korva
