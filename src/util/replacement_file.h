// Replacing a file all at once: the new content goes to a temporary file in
// the target's directory and is renamed over the target only when complete,
// so that a failed write leaves the target exactly as it was, and a target
// that is also the source can still be read while the new one is written.
#pragma once

#include <string>

#include "util/temporary_file.h"

namespace korva {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  // Removes the temporary file unless commit succeeded.
  ~ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Prepares to replace targetPath. A symbolic link is followed, so the file
  // it points to is replaced and the link stays. An existing target must be
  // a regular file this process may write (a write-protected file is never
  // replaced behind its owner's back); the new file takes its permission
  // bits, a new one gets 0666 less the umask. False with errno set when the
  // target may not be replaced or no temporary file can be made there.
  bool open(const char* targetPath);

  // Open for writing until commit; -1 before open succeeded.
  int descriptor() const { return temporary_.descriptor(); }

  // Syncs the new content to disk and renames it over the target. False
  // with errno set when that fails; the target is then untouched and the
  // temporary file removed (at the latest when this object goes).
  bool commit();

 private:
  std::string target_;
  TemporaryFile temporary_;
};

}  // namespace korva
