// Reading the store's UID tree back from disk: directory listings and the
// UIDs in the names of study, series and image entries.
#pragma once

#include <string>
#include <vector>

namespace korva {

class LocalStore;

enum class TreeEntryType { kMissing, kDirectory, kRegular, kOther };

// The type of path itself (links are not followed).
TreeEntryType treeEntryType(const std::string& path);

// The names in a directory, sorted, without "." and "..". False when it
// cannot be read.
bool listDirectory(const std::string& path, std::vector<std::string>* names);

// The UID in "study_<uid>", "series_<uid>" or "image_<uid>.dcm". False when
// the name has another form or the store would refuse the UID in a path.
bool studyUidFromName(const std::string& name, std::string* uid);
bool seriesUidFromName(const std::string& name, std::string* uid);
bool imageUidFromName(const std::string& name, std::string* uid);
// The image UID and writer's process id in a write's temporary name
// "image_<uid>.dcm.<pid>.tmp".
bool temporaryImageFromName(const std::string& name, std::string* uid, int* pid);

// The UIDs of the series directories of a stored study and of the image
// files of a stored series, in name order (empty when unreadable).
std::vector<std::string> storedSeriesUids(LocalStore& store, const std::string& study);
std::vector<std::string> storedImageUids(LocalStore& store, const std::string& study,
                                         const std::string& series);

}  // namespace korva
