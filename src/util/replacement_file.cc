#include "util/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace korva {

namespace {

// The file a path names, following symbolic links; the path itself when it
// names nothing yet.
std::string resolvedTarget(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The permission bits for the replacement; false with errno set when the
// target exists and may not be replaced.
bool replacementMode(const std::string& target, mode_t* mode) {
  struct stat existing;
  if (stat(target.c_str(), &existing) != 0) {
    if (errno != ENOENT) return false;
    *mode = newFileMode();
    return true;
  }
  if (!S_ISREG(existing.st_mode)) {
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  *mode = existing.st_mode & 07777;
  return true;
}

}  // namespace

bool ReplacementFile::open(const char* targetPath) {
  target_ = resolvedTarget(targetPath);
  mode_t mode = 0;
  if (!replacementMode(target_, &mode)) return false;
  const std::string pattern = directoryOf(target_) + "/.korva-replace-XXXXXX";
  if (!temporary_.createUnique(pattern.c_str())) return false;
  if (fchmod(temporary_.descriptor(), mode) != 0) return false;
  return true;
}

bool ReplacementFile::commit() {
  if (temporary_.descriptor() < 0) {
    errno = EBADF;
    return false;
  }
  if (fsync(temporary_.descriptor()) != 0) return false;
  if (rename(temporary_.path(), target_.c_str()) != 0) return false;
  temporary_.keep();
  temporary_.closeDescriptor();
  // The rename itself is only durable once the directory is synced.
  syncDirectory(directoryOf(target_));
  return true;
}

}  // namespace korva
