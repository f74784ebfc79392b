// POSIX advisory whole-file record locks, with an owner that releases the
// lock on every return path.
#pragma once

#include "util/unique_fd.h"

namespace korva {

// Places a record lock of `type` over the whole file of fd (offset 0,
// length 0: to the end and beyond) and waits until it is granted; a wait
// interrupted by a signal is resumed. `type` is F_RDLCK (shared), F_WRLCK
// (exclusive) or F_UNLCK (release). Returns 0 on success, -1 with errno set
// otherwise (EDEADLK when the system refuses the wait as a deadlock).
int setFileLock(int fd, short type);

// The whole-file lock of one open descriptor, released on destruction when
// still held. The descriptor must outlive the guard (declare the UniqueFd
// first so the lock is released before the file is closed). Record locks
// belong to the process: closing any other descriptor of the same file
// drops them too.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() { unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Take (or convert to) a shared or exclusive lock, waiting. 0 on success;
  // -1 with errno set, in which case a lock held before is still held.
  int lockShared();
  int lockExclusive();
  // 0 when released (or nothing was held), -1 with errno set.
  int unlock();

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace korva
