#include "util/file_sync.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace korva {

namespace {

// File systems whose sync writes every dirty file and its metadata, and
// records a failed write where the sync reports it.
bool syncCoversEveryFile(long type) {
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
}

bool runningKernelReportsSyncErrors() {
  static const bool reports = [] {
    struct utsname name;
    return uname(&name) == 0 && kernelReportsFileSystemSyncErrors(name.release);
  }();
  return reports;
}

// Whether every descriptor lies on the same file system, one of those above.
bool oneCoveringFileSystem(const std::vector<int>& descriptors) {
  struct stat first;
  struct statfs fileSystem;
  if (fstat(descriptors.front(), &first) != 0 || fstatfs(descriptors.front(), &fileSystem) != 0 ||
      !syncCoversEveryFile(static_cast<long>(fileSystem.f_type))) {
    return false;
  }
  for (size_t i = 1; i < descriptors.size(); ++i) {
    struct stat status;
    if (fstat(descriptors[i], &status) != 0 || status.st_dev != first.st_dev) return false;
  }
  return true;
}

std::vector<int> syncEach(const std::vector<int>& descriptors) {
  // All writes are started before any is waited for.
  for (const int descriptor : descriptors) sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::vector<int> errors(descriptors.size(), 0);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (fsync(descriptors[i]) != 0) errors[i] = errno;
  }
  return errors;
}

}  // namespace

bool kernelReportsFileSystemSyncErrors(const char* release) {
  int major = 0, minor = 0;
  if (std::sscanf(release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

std::vector<int> syncFiles(const std::vector<int>& descriptors) {
  if (descriptors.size() < 2 || !runningKernelReportsSyncErrors() || !oneCoveringFileSystem(descriptors)) {
    return syncEach(descriptors);
  }
  // The sync reports errors met since the first descriptor was opened, and
  // the files were opened in turn: every write of the batch is covered.
  const int error = syncfs(descriptors.front()) == 0 ? 0 : errno;
  return std::vector<int>(descriptors.size(), error);
}

}  // namespace korva
