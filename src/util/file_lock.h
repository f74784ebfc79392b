// Owners for a file descriptor and for a POSIX whole-file record lock, so
// that every return path closes and unlocks.
#pragma once

namespace korva {

// Closes the descriptor it holds on destruction (-1: holds nothing).
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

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
