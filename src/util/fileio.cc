#include "util/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace korva {

namespace {

enum class Compression { kNone, kGzip, kBzip2 };

enum class Direction { kLoad, kSave };

bool endsWith(const char* text, size_t length, const char* suffix) {
  size_t suffixLength = std::strlen(suffix);
  return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

Compression compressionFor(const char* path) {
  size_t length = std::strlen(path);
  // The length checks keep the comparison inside the string: ".gz" and
  // ".bz2" on their own are opened plainly.
  if (length >= 4 && endsWith(path, length, ".gz")) return Compression::kGzip;
  if (length >= 5 && endsWith(path, length, ".bz2")) return Compression::kBzip2;
  return Compression::kNone;
}

const char* programFor(Compression compression) {
  return compression == Compression::kGzip ? "gzip" : "bzip2";
}

const char* optionsFor(Compression compression, Direction direction) {
  if (direction == Direction::kLoad) return "-d";
  return compression == Compression::kGzip ? "-1 -c" : "-c";
}

std::string searchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string fallback(size, '\0');
  confstr(_CS_PATH, fallback.data(), size);
  fallback.resize(size - 1);
  return fallback;
}

// Looks the program up the way the shell will, so that a missing program
// gives a null stream instead of a pipe that fails later.
bool programInPath(const char* program) {
  std::string path = searchPath();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// dash, the usual /bin/sh, takes single-digit descriptors only; 0 to 2 are
// the ones popen rewires.
constexpr int kFirstHandoverFd = 3;
constexpr int kLastHandoverFd = 9;

// The file is opened here and handed to the program as an inherited
// descriptor, so the command text holds nothing but fixed words and a number.
FILE* openThroughProgram(const char* path, Compression compression, Direction direction) {
  const char* program = programFor(compression);
  if (!programInPath(program)) {
    errno = ENOENT;
    return nullptr;
  }
  bool load = direction == Direction::kLoad;
  UniqueFd file(load ? open(path, O_RDONLY | O_CLOEXEC)
                           : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return nullptr;
  // F_DUPFD leaves close-on-exec off: only this copy reaches the shell, which
  // moves it onto the program's standard input or output and closes it.
  UniqueFd handover(fcntl(file.get(), F_DUPFD, kFirstHandoverFd));
  if (handover.get() < 0) return nullptr;
  if (handover.get() > kLastHandoverFd) {
    errno = EMFILE;
    return nullptr;
  }
  char command[64];
  int fd = handover.get();
  std::snprintf(command, sizeof command, load ? "exec %s %s <&%d %d<&-" : "exec %s %s >&%d %d>&-", program,
                optionsFor(compression, direction), fd, fd);
  return popen(command, load ? "re" : "we");
}

FILE* openFile(const char* path, int* is_pipe, Direction direction) {
  if (is_pipe) *is_pipe = 0;
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  Compression compression = compressionFor(path);
  if (compression == Compression::kNone) return std::fopen(path, direction == Direction::kLoad ? "rb" : "wb");
  FILE* stream = openThroughProgram(path, compression, direction);
  if (stream && is_pipe) *is_pipe = 1;
  return stream;
}

}  // namespace

extern "C" FILE* fileio_fopenloadfile(const char* path, int* is_pipe) {
  return openFile(path, is_pipe, Direction::kLoad);
}

extern "C" FILE* fileio_fopensavefile(const char* path, int* is_pipe) {
  return openFile(path, is_pipe, Direction::kSave);
}

}  // namespace korva
