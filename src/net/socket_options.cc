#include "net/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>


namespace korva {

bool socket_disableNagle(int fd) {
  const int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void toolkit_disableNagle() {
  // The toolkit reads this variable each time it opens a connection.
  setenv("TCP_NODELAY", "1", 1);
}

}  // namespace korva
