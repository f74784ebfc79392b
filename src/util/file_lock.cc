#include "util/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace korva {

namespace {

int setWholeFileLock(int fd, short type) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  int result;
  do {
    result = fcntl(fd, F_SETLKW, &request);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

WholeFileLock::WholeFileLock(int fd, Mode mode) : fd_(fd) {
  if (setWholeFileLock(fd_, mode == Mode::Shared ? F_RDLCK : F_WRLCK) == 0)
    held_ = true;
  else
    error_ = errno;
}

WholeFileLock::~WholeFileLock() {
  if (held_) setWholeFileLock(fd_, F_UNLCK);
}

}  // namespace korva
