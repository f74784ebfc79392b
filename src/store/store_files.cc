/*
 * Maps access kinds to open(2) flags and moves whole byte ranges with pread and pwrite, which
 * leave the descriptor's file offset alone. Both transfer loops count finished bytes in done and
 * resume at offset + done.
 */
#include "store/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korva {

int storeOpenFlags(StoreFileAccess access) {
  switch (access) {
    case StoreFileAccess::kRead:
      return O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    case StoreFileAccess::kWrite:
      return O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    // O_CREAT makes open(2) read a mode argument, which the caller has to pass.
    case StoreFileAccess::kCreate:
      return O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  }
  return O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
}

bool fileStillLinked(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_nlink > 0;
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
    // End of file: asked for 100 bytes with 60 left, the caller gets 60, not -1.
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
    // Without progress the loop would never end, so this counts as failure.
    if (put == 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace korva
