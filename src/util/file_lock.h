// An owner for a POSIX whole-file record lock, so that every return path
// unlocks.
#pragma once

#include "util/unique_fd.h"

namespace korva {

// An advisory fcntl record lock over a whole file (offset 0, length 0),
// taken with the waiting set-lock command in the constructor and released
// in the destructor. An interrupted wait is retried; any other failure
// (deadlock detected, bad descriptor, descriptor not open for the needed
// access) leaves held() false and the errno value in error().
// Record locks belong to the process: another descriptor of the same file
// closed meanwhile drops them too.
class WholeFileLock {
 public:
  enum class Mode { Shared, Exclusive };

  WholeFileLock(int fd, Mode mode);
  ~WholeFileLock();
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;

  bool held() const { return held_; }
  int error() const { return error_; }

 private:
  int fd_;
  bool held_ = false;
  int error_ = 0;
};

}  // namespace korva
