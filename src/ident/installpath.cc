#include "ident/installpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace korva {

const char* prog_name = "";
char prog_path[1024];

namespace {

constexpr unsigned kHomePathSize = 1024;
constexpr unsigned kFileBaseSize = 2048;
constexpr unsigned kComponentSize = 1024;
constexpr unsigned kWorkSize = 1024;

char homePathBuffer[kHomePathSize];
char fileBaseBuffer[kFileBaseSize];
char componentBuffer[kComponentSize];


void cutAtLastSlash(char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash) *slash = '\0';
}

// A program reached through a symbolic link (a /usr/local/bin entry pointing
// into /opt/korva/bin) belongs to the installation the link points into, so
// prog_path, holding the program's path, becomes its real path. Anything
// that cannot be resolved or would not fit leaves the path as given.
void followProgramLink() {
  struct stat info;
  if (lstat(prog_path, &info) != 0 || !S_ISLNK(info.st_mode)) return;
  std::unique_ptr<char, decltype(&std::free)> realPath(realpath(prog_path, nullptr), &std::free);
  if (realPath && std::strlen(realPath.get()) < sizeof prog_path) std::strcpy(prog_path, realPath.get());
}

// prog_path holds the program's own path; it becomes the program's directory.
void keepProgramDirectory() {
  followProgramLink();
  cutAtLastSlash(prog_path);
}

// Like a shell, only an executable regular file counts: a directory of the
// same name (or "dir/" for an empty name) is searchable but not a program.
bool isExecutableFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// Walks PATH for `name`; on success prog_path holds the directory found.
void findInPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return;
  for (const char* entry = path;;) {
    size_t length = std::strcspn(entry, ":");
    char candidate[kWorkSize];
    if (length < kWorkSize) {
      // An empty PATH entry means the current directory.
      std::memcpy(candidate, entry, length);
      candidate[length] = '\0';
      if (length == 0) std::strcpy(candidate, ".");
      if (vr_strncat(candidate, "/", kWorkSize) && vr_strncat(candidate, name, kWorkSize) &&
          isExecutableFile(candidate)) {
        vr_strncpy(prog_path, candidate, sizeof prog_path);
        keepProgramDirectory();
        return;
      }
    }
    if (entry[length] == '\0') return;
    entry += length + 1;
  }
}

void removeTrailingSlashes(char* path) {
  size_t length = std::strlen(path);
  while (length > 0 && path[length - 1] == '/') path[--length] = '\0';
}

// "/opt/x/bin" becomes "/opt/x/": programs in a bin directory are installed
// one level up. "/bin" itself stays.
void stripBinDirectory(char* path) {
  size_t length = std::strlen(path);
  if (length > 4 && std::strcmp(path + length - 4, "/bin") == 0) path[length - 3] = '\0';
}

// Fills the file-base buffer; false when the entry cannot be expanded or the
// result was cut, so the buffer does not name the intended file.
bool resolveCandidate(const char* entry, const char* filename) {
  bool complete = vr_strncpy(fileBaseBuffer, prog_path, kFileBaseSize) != nullptr;
  if (entry && entry[0] != '\0') {
    if (entry[0] == '/') {
      complete = vr_strncpy(fileBaseBuffer, entry, kFileBaseSize) != nullptr;
    } else if (entry[0] == '~' && entry[1] == '/') {
      const char* home = gethomepath(entry + 2);
      if (!home) {
        fileBaseBuffer[0] = '\0';
        return false;
      }
      complete = vr_strncpy(fileBaseBuffer, home, kFileBaseSize) != nullptr;
    } else {
      complete = vr_strncat(fileBaseBuffer, "/", kFileBaseSize) &&
                 vr_strncat(fileBaseBuffer, entry, kFileBaseSize) && complete;
    }
  }
  if (filename && filename[0] != '\0') {
    complete = vr_strncat(fileBaseBuffer, "/", kFileBaseSize) &&
               vr_strncat(fileBaseBuffer, filename, kFileBaseSize) && complete;
  }
  return complete;
}

}  // namespace

int detect_installpath(const char* argv0) {
  if (!argv0) return 0;
  prog_name = argv0;
  if (const char* lastSlash = std::strrchr(argv0, '/')) {
    prog_name = lastSlash + 1;
    if (vr_strncpy(prog_path, argv0, sizeof prog_path))
      keepProgramDirectory();
    else
      prog_path[0] = '\0';  // a cut name would point at some unrelated directory
  } else if (argv0[0] != '\0') {
    findInPath(argv0);
  }
  removeTrailingSlashes(prog_path);
  stripBinDirectory(prog_path);
  return 0;
}

char* gethomepath(const char* relpath) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] == '\0') return nullptr;
  if (!relpath) relpath = "";
  if (std::strlen(home) + std::strlen(relpath) + 2 > kHomePathSize - 1) return nullptr;
  vr_strncpy(homePathBuffer, home, kHomePathSize);
  vr_strncat(homePathBuffer, "/", kHomePathSize);
  vr_strncat(homePathBuffer, relpath, kHomePathSize);
  return homePathBuffer;
}

char* getfilebase(const char* entry, const char* filename) {
  resolveCandidate(entry, filename);
  return fileBaseBuffer;
}

char* getfilepath(const char* searchlist, const char* filename, int mode) {
  if (!searchlist) return nullptr;
  for (const char* start = searchlist;;) {
    size_t length = std::strcspn(start, ":");
    if (length < kWorkSize) {
      char entry[kWorkSize];
      std::memcpy(entry, start, length);
      entry[length] = '\0';
      if (resolveCandidate(entry, filename) && access(fileBaseBuffer, mode) == 0)
        return fileBaseBuffer;
    }
    if (start[length] == '\0') return nullptr;
    start += length + 1;
  }
}

char* getpathcomponent(const char* searchlist, int index) {
  if (!searchlist || index < 0) return nullptr;
  const char* entry = searchlist;
  for (int skipped = 0; skipped < index; ++skipped) {
    entry = std::strchr(entry, ':');
    if (!entry) return nullptr;
    ++entry;
  }
  vr_strncpy(componentBuffer, prog_path, kComponentSize);
  vr_strncat(componentBuffer, "/", kComponentSize);
  size_t used = std::strlen(componentBuffer);
  size_t length = std::strcspn(entry, ":");
  size_t room = kComponentSize - 1 - used;
  if (length > room) length = room;
  std::memcpy(componentBuffer + used, entry, length);
  componentBuffer[used + length] = '\0';
  return componentBuffer;
}

int try_mkdir(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0) return S_ISDIR(info.st_mode) ? 0 : -2;
  if (mkdir(path, 0777) == 0) return 0;
  // Another process may have created it between our stat and mkdir.
  if (errno == EEXIST && stat(path, &info) == 0) return S_ISDIR(info.st_mode) ? 0 : -2;
  return -1;
}

}  // namespace korva
