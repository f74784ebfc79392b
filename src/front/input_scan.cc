/*
 * Expands the inputs into the list of files to send, descending into sub-directories when asked
 * and checking the first bytes of the readable regular files it finds there. A directory that
 * cannot be listed sets failed, but the scan goes on with the rest. Missing or unreadable files
 * stay in the list so that their own send reports them, while non-regular and non-DICOM ones are
 * noted, counted and left out. Inputs that are not scanned directories pass through unchecked.
 */
#include "front/input_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "front/progress.h"
#include "front/settings.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

constexpr size_t kPreambleLength = 128;

struct CloseDirectory {
  void operator()(DIR* directory) const { closedir(directory); }
};

// The names in a directory except "." and "..", sorted; false after
// reporting a directory that cannot be read.
bool directoryNames(const std::string& path, std::vector<std::string>& names) {
  std::unique_ptr<DIR, CloseDirectory> directory(opendir(path.c_str()));
  if (!directory) {
    std::fprintf(stderr, "Cannot read directory %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  while (const dirent* entry = readdir(directory.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void skip(const std::string& path, const char* why) {
  std::fprintf(stderr, "Skipping %s: %s.\n", path.c_str(), why);
  noteSkippedFile();
}

void scanDirectory(const std::string& path, ScannedInputs& scanned) {
  std::vector<std::string> names;
  if (!directoryNames(path, names)) {
    scanned.failed = true;
    return;
  }
  // path is not empty here, since opendir fails on an empty name; the test keeps a trailing slash
  // from being doubled.
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (const std::string& name : names) {
    const std::string child = prefix + name;
    struct stat status;
    if (stat(child.c_str(), &status) != 0) {
      scanned.files.push_back(child);  // fails when sent, with its reason
    } else if (S_ISDIR(status.st_mode)) {
      if (recurse_directories) scanDirectory(child, scanned);
    } else if (!S_ISREG(status.st_mode)) {
      skip(child, "not a regular file");
    } else if (access(child.c_str(), R_OK) == 0 && !looksLikeDicom(child)) {
      // Reached only for files that access finds readable: looksLikeDicom is also false when it
      // cannot open a file, and a permission problem must not pass for a skip.
      skip(child, "not a DICOM file");
    } else {
      scanned.files.push_back(child);
    }
  }
}

}  // namespace

bool looksLikeDicom(const std::string& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  unsigned char start[kPreambleLength + 4] = {};
  const ssize_t count = read(file.get(), start, sizeof start);
  if (count == static_cast<ssize_t>(sizeof start) && std::memcmp(start + kPreambleLength, "DICM", 4) == 0)
    return true;
  // Also catches a failed read, which gives -1. Files of 8 to 131 bytes go on to the group test.
  if (count < 8) return false;
  // No preamble: the first tag's group, little or big endian.
  const unsigned littleGroup = start[0] | (start[1] << 8);
  // Bytes 08 00 give 0x0008 as little endian, 00 08 as big endian. Group 0002 is tested in little
  // endian only, as the meta header is always written that way.
  const unsigned bigGroup = (start[0] << 8) | start[1];
  return littleGroup == 0x0002 || littleGroup == 0x0008 || bigGroup == 0x0008;
}

ScannedInputs scanInputs(const std::vector<std::string>& inputs) {
  ScannedInputs scanned;
  for (const std::string& input : inputs) {
    if (scan_directories && isDirectory(input))
      scanDirectory(input, scanned);
    else
      scanned.files.push_back(input);
  }
  return scanned;
}

}  // namespace korva
