/*
 * Takes and releases whole-file locks through fcntl, with FileLock remembering whether there is
 * one to release.
 */
#include "util/file_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace korva {

int setFileLock(int fd, short type) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  int result;
  do {
    result = fcntl(fd, F_SETLKW, &request);
  } while (result == -1 && errno == EINTR);
  return result == -1 ? -1 : 0;
}

int FileLock::lockShared() {
  // On failure held_ keeps its value, so a lock from before a failed conversion is still released
  // later.
  if (setFileLock(fd_, F_RDLCK) != 0) return -1;
  held_ = true;
  return 0;
}

int FileLock::lockExclusive() {
  if (setFileLock(fd_, F_WRLCK) != 0) return -1;
  held_ = true;
  return 0;
}

int FileLock::unlock() {
  if (!held_) return 0;
  // Cleared first, so a failed release is not tried again by the destructor.
  held_ = false;
  return setFileLock(fd_, F_UNLCK);
}

}  // namespace korva
