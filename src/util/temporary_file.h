// A file that lives for one operation only: removed when its owner goes out
// of scope, on every path, unless the operation kept it (for instance after
// renaming it into place).
#pragma once

#include <fcntl.h>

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
  // The same for the name `name` in the open directory `directory`, which
  // must stay open while this owner lives.
  TemporaryFile(int directory, const char* name) : directory_(directory), path_(name) {}
  // Closes the descriptor, then removes the file unless it was kept.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // On an owner that names nothing yet: creates a new file from a mkstemp
  // (ending in "XXXXXX", cut to 1023 characters) and holds it open for reading and writing. False when
  // that fails: the owner then names nothing, since mkstemp leaves an
  // unspecified name behind that must be neither used nor removed.
  bool createUnique(const char* pathTemplate);

  // The path, or for an owner given a directory the name in it.
  const char* path() const { return path_.c_str(); }
  // The descriptor from createUnique; -1 when closed or never opened.
  int descriptor() const { return descriptor_.get(); }
  void closeDescriptor() { descriptor_.reset(); }
  // The file stays on disk (under whatever name it has been given since).
  void keep() { kept_ = true; }

 private:
  int directory_ = AT_FDCWD;  // what a relative path_ starts from
  std::string path_;         // empty: nothing to remove
  UniqueFd descriptor_;
  bool kept_ = false;
};

// Syncs the directory at path, so that a file renamed into it stays under
// its new name after a crash. Best effort: a directory that cannot be opened
// or synced is passed over.
void syncDirectory(const std::string& path);

}  // namespace korva
