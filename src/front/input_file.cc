#include "front/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "front/reason_line.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

// Why a file of this type is no input; null for a regular file.
const char* nonRegularReason(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

}  // namespace

void reportUnreadableInput(const char* path) {
  std::fprintf(stderr, "Cannot read file %s as DICOM.\nFile not DICOM, defective or media error.\n", path);
}

bool isReadableRegularInput(const char* path) {
  // The type first, so that no device is ever opened; a regular file is then
  // opened once to learn whether we may read it.
  struct stat status;
  if (stat(path, &status) != 0) {
    const int statError = errno;
    reportUnreadableInput(path);
    printErrnoReasonLine(statError);
    return false;
  }
  if (const char* reason = nonRegularReason(status.st_mode)) {
    reportUnreadableInput(path);
    printReasonLine(reason);
    return false;
  }
  // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, opening
  // it must not wait for a writer that never comes.
  const UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    const int openError = errno;
    reportUnreadableInput(path);
    printErrnoReasonLine(openError);
    return false;
  }
  return true;
}

}  // namespace korva
