#include "front/stdin_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/send_file.h"

namespace korva {

namespace {

constexpr size_t kChunkSize = 65536;

// Removes the temporary file on every path out of sendStandardInput.
class TemporaryFile {
 public:
  TemporaryFile() {
    std::snprintf(path_, sizeof path_, "%s/korva_store_XXXXXX", "/tmp");
    descriptor_ = mkstemp(path_);
  }
  ~TemporaryFile() {
    closeDescriptor();
    if (created()) unlink(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return descriptor_ >= 0 || closed_; }
  int descriptor() const { return descriptor_; }
  const char* path() const { return path_; }
  void closeDescriptor() {
    if (descriptor_ < 0) return;
    close(descriptor_);
    descriptor_ = -1;
    closed_ = true;
  }

 private:
  char path_[1024];
  int descriptor_ = -1;
  bool closed_ = false;
};

ssize_t readRetrying(int descriptor, char* buffer, size_t size) {
  ssize_t count;
  do count = read(descriptor, buffer, size);
  while (count < 0 && errno == EINTR);
  return count;
}

// Copies standard input into the file; false after reporting a failure.
bool copyStandardInput(TemporaryFile& file) {
  static char chunk[kChunkSize];
  for (;;) {
    const ssize_t count = readRetrying(STDIN_FILENO, chunk, sizeof chunk);
    if (count == 0) return true;
    if (count < 0) {
      std::fprintf(stderr, "Error reading standard input: %s\n", std::strerror(errno));
      return false;
    }
    if (write(file.descriptor(), chunk, count) != count) {
      std::fputs("Error writing tempfile.\n", stderr);
      return false;
    }
  }
}

}  // namespace

int sendStandardInput(int timeoutSeconds, const char* target) {
  TemporaryFile file;
  if (!file.created()) {
    // mkstemp leaves an unspecified name behind: never send or remove it.
    std::fputs("Error writing tempfile.\n", stderr);
    return kSendFailed;
  }
  if (!copyStandardInput(file)) return kSendFailed;
  file.closeDescriptor();
  return sendFile(file.path(), timeoutSeconds, target);
}

}  // namespace korva
