// One place in the store's UID tree: the directories from "uid" down to a
// study's series directory, each opened relative to the one above it and
// never through a symbolic link (LocalStore::openUidPlace walks them). Every
// name the store creates, renames or removes below its base directory is
// given relative to one of these descriptors, so a link planted in the tree,
// before or during an operation, cannot send a write or a removal elsewhere.
//
// Directory use and removal exclude each other. A writer holds the study and
// series directories of its place (a shared flock on each) from its walk
// until its image is in place or its write is taken back. An empty study or
// series directory is removed only under its exclusive flock, which is tried
// and never waited for: a directory in use stays, and its users fill it or
// the last of them to fail removes it (as does a writer whose image a
// deletion took while the writer held the directory). These locks are apart
// from the index files' record locks; nobody waits for one while holding an
// index lock.
#pragma once

#include <string>

#include "util/unique_fd.h"

namespace korva {

// Opens the directory `name` in the open directory `parent` without
// following a symbolic link, making it first (0777, the umask applies) when
// `create` is set. The descriptor, or -1 with errno set (ELOOP or ENOTDIR:
// the entry is a link or not a directory).
int openTreeLevel(int parent, const char* name, bool create);

// Opens base (as configured; a link there is the administrator's choice),
// then each '/'-separated component of `relative` with openTreeLevel. The
// descriptor of the last directory, or -1 with errno set.
int openDirectoryBelow(const char* base, const std::string& relative);

// The name of an image's file in its series directory: "image_<uid>.dcm".
std::string imageFileName(const char* image);

// The name of a series' directory in its study directory: "series_<uid>".
std::string seriesDirectoryName(const char* series);

class UidTreePlace {
 public:
  // The levels in walking order; kHash is the second hash directory, the one
  // holding study directories and the deletions' holding names.
  enum Level { kRoot, kFirstHash, kHash, kStudy, kSeries, kLevelCount };

  UidTreePlace() = default;
  UidTreePlace(const UidTreePlace&) = delete;
  UidTreePlace& operator=(const UidTreePlace&) = delete;

  // The open descriptor of a level, or -1 when the walk did not reach it.
  int directory(Level level) const { return levels_[level].get(); }
  bool has(Level level) const { return levels_[level].valid(); }
  // The level's name in its parent ("uid", "E2", "study_<uid>", ...).
  const std::string& name(Level level) const { return names_[level]; }

  // Removes the level's directory (a study or series directory) when it is
  // empty and nobody else holds it; a lock this place holds on it is given
  // up either way, and the level is closed. True when it was removed.
  bool removeIfUnused(Level level);
  // Gives up the hold on the level's directory and keeps it open.
  void letGo(Level level);

 private:
  friend class LocalStore;
  // Takes fd as the level's directory. With hold, first waits for the
  // shared lock and checks that the entry is still this directory (a
  // removal may have taken it meanwhile); false (fd closed, errno ENOENT)
  // when it is not.
  bool adopt(Level level, const std::string& name, int fd, bool hold);
  // The nearest open level above `level` (the study may be absent), or -1.
  int parentOf(Level level) const;

  UniqueFd levels_[kLevelCount];
  std::string names_[kLevelCount];
};

}  // namespace korva
