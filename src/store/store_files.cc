#include "store/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool fileStillLinked(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int FileLock::lockShared() {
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
  held_ = false;
  return setFileLock(fd_, F_UNLCK);
}

ssize_t readFullAt(int fd, void* buffer, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, length - done,
                        offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool writeFullAt(int fd, const void* buffer, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, static_cast<const char*>(buffer) + done, length - done,
                         offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}
