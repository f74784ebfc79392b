// Collecting what a process writes to standard error, one piece at a time,
// so that another process can show the pieces in an order of its choosing.
#pragma once

#include <string>

#include "util/unique_fd.h"

namespace korva {

// Redirects standard error (descriptor 2, and with it the C and C++ streams
// and the toolkit's log) into a memory file for the rest of the process.
class MessageCapture {
 public:
  // False when the memory file could not be made; standard error is then
  // left as it was.
  bool start();
  // Everything written since start() or the last take(); empties the file.
  std::string take();

 private:
  UniqueFd memory_;
};

}  // namespace korva
