/*
 * Creates a uniquely named file and removes it again at destruction: createUnique stores the path
 * once mkstemp has succeeded, and the destructor unlinks a stored path unless keep was called
 * first.
 */
#include "util/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace korva {

namespace {

constexpr size_t kPathBufferSize = 1024;

}  // namespace

TemporaryFile::~TemporaryFile() {
  closeDescriptor();
  if (!kept_ && !path_.empty()) unlinkat(directory_, path_.c_str(), 0);
}

bool TemporaryFile::createUnique(const char* pathTemplate) {
  char path[kPathBufferSize];
  // mkstemp writes the chosen name into its argument, hence the local copy.
  std::snprintf(path, sizeof path, "%s", pathTemplate);
  descriptor_.reset(mkstemp(path));
  if (!descriptor_.valid()) return false;
  path_ = path;
  return true;
}

void syncDirectory(const std::string& path) {
  const UniqueFd directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) fsync(directory.get());
}

}  // namespace korva
