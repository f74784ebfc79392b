#include "front/stdin_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "front/progress.h"
#include "front/send_file.h"
#include "util/temporary_file.h"

namespace korva {

namespace {

constexpr size_t kChunkSize = 65536;
constexpr char kTemplate[] = "/tmp/korva_store_XXXXXX";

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
  // Removed on every path out, after sendFile has finished with it.
  TemporaryFile file;
  if (!file.createUnique(kTemplate)) {
    // mkstemp leaves an unspecified name behind: never send or remove it.
    std::fputs("Error writing tempfile.\n", stderr);
    return kSendFailed;
  }
  if (!copyStandardInput(file)) return kSendFailed;
  file.closeDescriptor();
  return sendCountedFile(file.path(), timeoutSeconds, target, "standard input");
}

}  // namespace korva
