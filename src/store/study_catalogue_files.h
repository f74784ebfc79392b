// The study catalogue's two files, "STUDYINDEX.hash" (the filter, 28-byte
// entries) and "STUDYINDEX.dat" (512-byte data records), kept in step entry
// by entry (study_catalogue.h): the one piece of code that names, opens,
// locks, reads and writes them. The catalogue operations of LocalStore,
// queries, verify, repair and compaction all go through it.
//
// Both files are opened in the "uid" directory, itself opened below the base
// directory without following a symbolic link, so a planted link cannot
// redirect the catalogue.
//
// Lock protocol: the whole-file lock of the filter file guards the data
// file as well (shared to read, exclusive to write); take it before opening
// the data file. The data file is closed before the lock is released, and
// the lock before the filter file is closed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/store_files.h"
#include "store/study_catalogue.h"

namespace korva {

class LocalStore;

class StudyCatalogueFiles {
 public:
  using Access = StoreFileAccess;

  // The catalogue of the store's base directory; opens nothing. The store
  // must outlive this object.
  explicit StudyCatalogueFiles(LocalStore& store);
  // The same in the store's "uid" directory already open as uidDirectory
  // (a write's place holds it), which must stay open while this object is
  // used; it is not closed here.
  StudyCatalogueFiles(LocalStore& store, int uidDirectory);
  StudyCatalogueFiles(const StudyCatalogueFiles&) = delete;
  StudyCatalogueFiles& operator=(const StudyCatalogueFiles&) = delete;

  const OFString& filterPath() const { return filterPath_; }
  const OFString& dataPath() const { return dataPath_; }

  // ---- Opening and locking ----
  // Opens the filter file; false when it cannot be opened (errno tells why).
  bool openFilter(Access access);
  // Works on a filter file that the caller opened and locks (not closed or
  // locked here).
  void useFilter(int filterFd) { filterFd_ = filterFd; }
  // Opens the data file; false when it cannot be opened (errno tells why).
  bool openData(Access access);
  // Closes the data file (before the lock is released).
  void closeData() { data_.reset(); }
  bool hasData() const { return data_.valid(); }
  // The lock of a filter file opened by openFilter. 0 on success; -1 with
  // errno set (EDEADLK when two holders of the shared lock both ask to
  // upgrade), in which case a lock held before is still held.
  int lockShared();
  int lockExclusive();
  int unlock();
  int filterFd() const { return filterFd_; }

  // ---- The filter file ----
  // Size and time of the open filter file.
  bool examineFilter(struct stat* info) const;
  // The same by its name, without opening or locking it.
  bool examineFilterPath(struct stat* info);
  // Entries in a filter file of `bytes`, or -1 when it is not whole entries.
  static off_t entryCount(off_t bytes) { return bytes % kStudyHashSize == 0 ? bytes / kStudyHashSize : -1; }
  bool readEntry(int k, studyhash* entry) const;
  bool writeEntry(int k, const studyhash& entry) const;
  // Reads entries 0 to count-1 into entries; false unless all were read.
  bool readEntries(studyhash* entries, int count) const;
  // Writes entries 0 to count-1 from the start of the file.
  bool writeEntries(const studyhash* entries, int count) const;
  // Sets the deleted flag of *entry and writes it as entry k.
  bool flagDeleted(int k, studyhash* entry) const;
  // Cuts the filter file to `count` entries.
  bool cutEntries(int count) const;
  // Cuts a trailing partial entry, which no reader can use and which keeps
  // every study from being recorded.
  bool cutPartialEntry() const;

  // ---- The data file ----
  bool readData(int k, studydata* record) const;
  bool writeData(int k, const studydata& record) const;
  // Reads up to `count` records from record `first`; the number of whole
  // records read (0 at the end or on a read error).
  int readDataBlock(int first, int count, studydata* records) const;
  // Cuts the data file to `count` records.
  bool cutData(int count) const;

 private:
  // The "uid" directory, given or opened at first use; -1 with errno set
  // when it cannot be opened (missing, a link, not a directory).
  int root();

  const char* baseDirectory_;
  OFString filterPath_;
  OFString dataPath_;
  UniqueFd ownedRoot_;
  int root_ = -1;
  UniqueFd ownedFilter_;  // declarations in release order, reversed:
  std::optional<FileLock> lock_;  // the data file closes first, then the
  UniqueFd data_;                 // lock is released, then the filter closes
  int filterFd_ = -1;
};

}  // namespace korva
