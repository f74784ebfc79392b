/*
 * Reads the store's directory tree from disk and turns entry names back into UIDs. The
 * stored...Uids functions give uidsIn a path, a name parser and the wanted entry type; it lists
 * the directory and keeps the entries that satisfy both. A directory that cannot be listed gives
 * the same empty result as an empty one.
 */
#include "store/store_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "store/local_store.h"

namespace korva {

namespace {

// The same rule as the store's path builder: one path component.
bool usableUid(const std::string& uid) {
  return !uid.empty() && uid != "." && uid != ".." && uid.find('/') == std::string::npos;
}

// The name must be longer than prefix and suffix together, so "image_.dcm" (10 = 6 + 4) is refused
// and "image_1.2.dcm" gives "1.2". *uid may be written even when false is returned.
bool uidBetween(const std::string& name, const std::string& prefix, const std::string& suffix,
                std::string* uid) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  *uid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return usableUid(*uid);
}

std::vector<std::string> uidsIn(const std::string& directory, TreeEntryType wanted,
                                bool (*uidFromName)(const std::string&, std::string*)) {
  std::vector<std::string> names;
  std::vector<std::string> uids;
  // GetUidPath returns an empty path for a UID it refuses; that ends here without a listing.
  if (directory.empty() || !listDirectory(directory, &names)) return uids;
  for (const std::string& name : names) {
    std::string uid;
    if (uidFromName(name, &uid) && treeEntryType(directory + "/" + name) == wanted) uids.push_back(uid);
  }
  return uids;
}

}  // namespace

TreeEntryType treeEntryType(const std::string& path) {
  struct stat info;
  // lstat does not follow a symbolic link, so a link to a directory is kOther and is never listed
  // as a series.
  if (lstat(path.c_str(), &info) != 0) return TreeEntryType::kMissing;
  if (S_ISDIR(info.st_mode)) return TreeEntryType::kDirectory;
  if (S_ISREG(info.st_mode)) return TreeEntryType::kRegular;
  return TreeEntryType::kOther;
}

bool listDirectory(const std::string& path, std::vector<std::string>* names) {
  DIR* directory = opendir(path.c_str());
  if (!directory) return false;
  while (struct dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(directory);
  // readdir promises no order; sorting makes runs repeatable. The order is by bytes, so "1.10"
  // comes before "1.2".
  std::sort(names->begin(), names->end());
  return true;
}

bool studyUidFromName(const std::string& name, std::string* uid) {
  return uidBetween(name, "study_", "", uid);
}

bool seriesUidFromName(const std::string& name, std::string* uid) {
  return uidBetween(name, "series_", "", uid);
}

bool imageUidFromName(const std::string& name, std::string* uid) {
  return uidBetween(name, "image_", ".dcm", uid);
}

// Takes the name apart from the end: "image_1.2.dcm.4711.tmp" loses ".tmp", gives pid 4711 after
// the last dot, and leaves "image_1.2.dcm" for the UID.
bool temporaryImageFromName(const std::string& name, std::string* uid, int* pid) {
  const std::string suffix = ".tmp";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot + 1 == stem.size()) return false;
  const std::string digits = stem.substr(dot + 1);
  // Nine digits at most keep std::stoi within a 32-bit int, so it cannot throw.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *pid = std::stoi(digits);
  return imageUidFromName(stem.substr(0, dot), uid);
}

std::vector<std::string> storedSeriesUids(LocalStore& store, const std::string& study) {
  return uidsIn(store.GetUidPath(study.c_str(), nullptr, nullptr, 1).c_str(), TreeEntryType::kDirectory,
                seriesUidFromName);
}

std::vector<std::string> storedImageUids(LocalStore& store, const std::string& study,
                                         const std::string& series) {
  return uidsIn(store.GetUidPath(study.c_str(), series.c_str(), nullptr, 1).c_str(),
                TreeEntryType::kRegular, imageUidFromName);
}

}  // namespace korva
