// A file that lives for one operation only: removed when its owner goes out
// of scope, on every path, unless the operation kept it (for instance after
// renaming it into place).
#pragma once

#include <string>

#include "util/unique_fd.h"

namespace korva {

class TemporaryFile {
 public:
  // Names nothing yet; see createUnique.
  TemporaryFile() = default;
  // Takes charge of the name path; the caller creates the file there (or
  // fails to). The name is removed on destruction even when no file was
  // made, so the caller must own that name exclusively.
  explicit TemporaryFile(const char* path) : path_(path) {}
  // Closes the descriptor, then removes the file unless it was kept.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // On an owner that names nothing yet: creates a new file from a mkstemp
  // (ending in "XXXXXX", cut to 1023 characters) and holds it open for reading and writing. False when
  // that fails: the owner then names nothing, since mkstemp leaves an
  // unspecified name behind that must be neither used nor removed.
  bool createUnique(const char* pathTemplate);

  const char* path() const { return path_.c_str(); }
  // The descriptor from createUnique; -1 when closed or never opened.
  int descriptor() const { return descriptor_.get(); }
  void closeDescriptor() { descriptor_.reset(); }
  // The file stays on disk (under whatever name it has been given since).
  void keep() { kept_ = true; }

 private:
  std::string path_;  // empty: nothing to remove
  korva::UniqueFd descriptor_;
  bool kept_ = false;
};

}  // namespace korva
