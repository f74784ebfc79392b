// Full-length positioned reads and writes for the store's files, and the
// descriptor and lock owners it uses, so every path out of a store
// operation closes what it opened and releases what it locked.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "util/file_lock.h"
#include "util/unique_fd.h"

namespace korva {

// How the store opens one of its files.
enum class StoreFileAccess {
  kRead,    // read-only, the file must exist
  kWrite,   // read-write, the file must exist
  kCreate,  // read-write, created (0664) when missing
};

// The open(2) flags for access (close-on-exec included; a symbolic link in
// the last component is refused rather than followed).
int storeOpenFlags(StoreFileAccess access);

// True while the open file of fd still has a name. A deletion moves an index
// file away under its exclusive lock; whoever waited for that lock on the old
// file must open the path again instead of using it.
bool fileStillLinked(int fd);

// Reads up to `length` bytes at `offset`, resuming after short reads and
// interruptions; fewer bytes only at the end of the file. Returns the count
// read, or -1 on a read error.
ssize_t readFullAt(int fd, void* buffer, size_t length, off_t offset);

// Writes all `length` bytes at `offset`. True when every byte was written.
bool writeFullAt(int fd, const void* buffer, size_t length, off_t offset);

}  // namespace korva
