// Owners for the store's file descriptors and whole-file record locks, and
// full-length positioned reads and writes. Every path out of a store
// operation closes what it opened and releases what it locked.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Places a POSIX advisory record lock of `type` over the whole file of fd
// (offset 0, length 0: to the end and beyond) and waits until it is granted;
// a wait interrupted by a signal is resumed. `type` is F_RDLCK (shared),
// F_WRLCK (exclusive) or F_UNLCK (release). Returns 0 on success, -1 with
// errno set otherwise (EDEADLK when the system refuses the wait as a deadlock).
int setFileLock(int fd, short type);

// True while the open file of fd still has a name. A deletion moves an index
// file away under its exclusive lock; whoever waited for that lock on the old
// file must open the path again instead of using it.
bool fileStillLinked(int fd);

// A file descriptor that closes itself. Invalid (-1) when the open failed.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the result.
  int release();
  void reset(int fd = -1);

 private:
  int fd_;
};

// The whole-file lock of one open descriptor, released on destruction when
// still held. The descriptor must outlive the guard (declare the UniqueFd
// first so the lock is released before the file is closed).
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

// Reads up to `length` bytes at `offset`, resuming after short reads and
// interruptions; fewer bytes only at the end of the file. Returns the count
// read, or -1 on a read error.
ssize_t readFullAt(int fd, void* buffer, size_t length, off_t offset);

// Writes all `length` bytes at `offset`. True when every byte was written.
bool writeFullAt(int fd, const void* buffer, size_t length, off_t offset);
