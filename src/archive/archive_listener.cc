/*
 * Opens an IPv4 listening socket and takes connections from it one at a time. archive_listen turns
 * its address into binary form through resolve before it creates the socket; the descriptor it
 * returns is what archive_accept expects. Both keep a new descriptor in a UniqueFd until success,
 * so that an early return does not leak it.
 */
#include "archive/archive_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/socket_options.h"

namespace korva {

namespace {

constexpr int kBacklog = 128;

bool resolve(const std::string& address, in_addr& resolved, std::string* error) {
  if (address.empty()) {
    resolved.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // A numeric address is taken as it stands; only other text goes through a name lookup.
  if (inet_pton(AF_INET, address.c_str(), &resolved) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(address.c_str(), nullptr, &hints, &found);
  if (result != 0 || !found) {
    *error = "unknown address " + address + ": " + gai_strerror(result);
    return false;
  }
  // The AF_INET hint makes this cast valid. Of several addresses, the first is used.
  resolved = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

int archive_listen(const std::string& address, int port, std::string* error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolve(address, local.sin_addr, error)) return -1;
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int reuse = 1;
  // The tests stop at the first call that fails, so errno still belongs to that call when the
  // message is made.
  if (!listener.valid() || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  return listener.release();
}

bool archive_accept(int listener, int timeoutMilliseconds, AcceptedConnection& connection) {
  pollfd waiting = {listener, POLLIN, 0};
  // Zero means the time ran out, a negative result an error or a signal; connection stays
  // untouched in both cases.
  if (poll(&waiting, 1, timeoutMilliseconds) <= 0) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  UniqueFd socket(accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!socket.valid()) return false;
  socket_disableNagle(socket.get());
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  connection.socket.reset(socket.release());
  connection.peer = text;
  return true;
}

}  // namespace korva
