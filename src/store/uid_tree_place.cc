#include "store/uid_tree_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace korva {

namespace {

// Waits for the shared lock of a directory in use. A file system without
// flock support gives no exclusion, and the directory is used all the same.
void holdShared(int directory) {
  while (flock(directory, LOCK_SH) != 0 && errno == EINTR) {
  }
}

// The exclusive lock of a directory nobody holds; false while someone does.
// The attempt gives up a shared lock held through the same descriptor.
bool claimExclusively(int directory) {
  if (flock(directory, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK && errno != EINTR;  // no flock here: nothing to respect
}

// Whether `name` in parent is still the directory open as fd.
bool stillNamed(int parent, const std::string& name, int fd) {
  struct stat named;
  struct stat opened;
  return fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

}  // namespace

int openTreeLevel(int parent, const char* name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Nearly every write finds its levels made already: open first, make only
  // what is missing.
  const int fd = openat(parent, name, flags);
  if (fd >= 0 || errno != ENOENT || !create) return fd;
  if (mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
  return openat(parent, name, flags);
}

int openDirectoryBelow(const char* base, const std::string& relative) {
  UniqueFd directory(open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  while (directory.valid() && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) directory.reset(openTreeLevel(directory.get(), relative.substr(start, end - start).c_str(), false));
    start = end + 1;
  }
  return directory.release();
}

std::string imageFileName(const char* image) { return std::string("image_") + image + ".dcm"; }

std::string seriesDirectoryName(const char* series) { return std::string("series_") + series; }

int UidTreePlace::parentOf(Level level) const {
  for (int above = level - 1; above >= kRoot; --above) {
    if (has(static_cast<Level>(above))) return directory(static_cast<Level>(above));
  }
  return -1;
}

bool UidTreePlace::adopt(Level level, const std::string& name, int fd, bool hold) {
  UniqueFd opened(fd);
  const int parent = parentOf(level);
  if (hold) {
    holdShared(fd);
    if (parent >= 0 && !stillNamed(parent, name, fd)) {
      errno = ENOENT;
      return false;
    }
  }
  names_[level] = name;
  levels_[level].reset(opened.release());
  return true;
}

void UidTreePlace::letGo(Level level) {
  if (has(level)) flock(directory(level), LOCK_UN);
}

bool UidTreePlace::removeIfUnused(Level level) {
  const int parent = parentOf(level);
  const int fd = directory(level);
  bool removed = false;
  if (level >= kStudy && fd >= 0 && parent >= 0 && claimExclusively(fd) && stillNamed(parent, names_[level], fd)) {
    removed = unlinkat(parent, names_[level].c_str(), AT_REMOVEDIR) == 0;
  }
  levels_[level].reset();  // closing lets go of the lock
  return removed;
}

}  // namespace korva
