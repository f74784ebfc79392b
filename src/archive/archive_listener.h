// The archive service's listening socket and the connections it accepts,
// owned by the service rather than the toolkit so that accepting never
// waits for a peer: an accepted connection goes to its own process at once.
#pragma once

#include <string>

#include "util/unique_fd.h"

namespace korva {

// A TCP socket listening on address (an IPv4 address or a host name that
// has one; empty: every address) and port, close-on-exec, for the caller
// to close; -1 with *error set when the address is unknown or the port
// cannot be had.
int archive_listen(const std::string& address, int port, std::string* error);

struct AcceptedConnection {
  UniqueFd socket;   // connected, Nagle's algorithm off, close-on-exec
  std::string peer;  // the peer's numeric IPv4 address
};

// Waits at most timeoutMilliseconds (also less, when a signal arrives) for
// a connection on listener and accepts it. False when none was accepted.
bool archive_accept(int listener, int timeoutMilliseconds, AcceptedConnection& connection);

}  // namespace korva
