// Socket settings every connection of ours gets.
#pragma once

namespace korva {

// Turns Nagle's algorithm off (TCP_NODELAY) on a connected TCP socket, so
// that a small PDU goes out at once instead of waiting for the
// acknowledgement of the one before. False when the socket refused it.
bool socket_disableNagle(int fd);

// Makes the toolkit turn Nagle's algorithm off on every connection it opens
// from now on in this process (and its children), whatever the environment
// said before.
void toolkit_disableNagle();

}  // namespace korva
