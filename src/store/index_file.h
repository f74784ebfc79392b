// The series and image index files ("SERIESINDEX.dat", "IMAGEINDEX.dat"):
// the one piece of code that opens, locks, reads and writes them. Writing,
// deletion, queries, verify and repair all go through IndexFile, so a change
// of lock protocol or read-ahead is made here once.
//
// An index file is a run of fixed-size records (index_records.h); a record
// whose first byte is zero is empty and is never reused, and a trailing
// partial record is never read. Processes share an index file under its
// whole-file lock: shared to scan, exclusive to write. A deletion moves an
// emptied index away under its exclusive lock, so whoever waited for that
// lock must look at the path again (stillLinked).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/index_scan_memory.h"
#include "store/store_files.h"

namespace korva {

class LocalStore;

// The index data file of a study (series null: its series index) or of a
// series (its image index). Empty when a UID is refused as a path part.
OFString indexFilePath(LocalStore& store, const char* study, const char* series);

// The names of the index files in their study and series directories.
extern const char kSeriesIndexName[];  // "SERIESINDEX.dat"
extern const char kImageIndexName[];   // "IMAGEINDEX.dat"

// A non-empty record: where it starts and the text of its identity field.
struct IndexRecord {
  off_t offset;
  std::string identity;
};

// The first of the records naming uid (identity compared over at most 64
// bytes), or null.
const IndexRecord* findIndexRecord(const std::vector<IndexRecord>& live, const char* uid);

// Where a record belongs in an index file (see IndexFile::findSlot).
struct IndexSlot {
  enum Kind { kUnchanged, kReplace, kAppend } kind;
  off_t offset;
};

class IndexFile {
 public:
  using Access = StoreFileAccess;

  IndexFile() = default;
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Opens the file `name` in the open directory `directory` (a place's
  // study or series directory, uid_tree_place.h) for records of recordSize
  // bytes, closing (and unlocking) one opened before, and positions reading
  // at the first record. A symbolic link at the name is refused. False when
  // it cannot be opened (errno tells why).
  bool open(int directory, const char* name, unsigned recordSize, Access access);
  // The same for the file at path; an empty path never opens.
  bool open(const OFString& path, unsigned recordSize, Access access);
  // Releases the lock, then closes the file. Safe when nothing is open.
  void close();
  bool isOpen() const { return file_.valid(); }

  // ---- Locking (the whole file; released by unlock, close or destruction) ----
  // 0 on success; -1 with errno set (EDEADLK when two holders of the shared
  // lock both ask to upgrade: one is refused), in which case a lock held
  // before is still held.
  int lockShared();
  int lockExclusive();
  int unlock();
  // Waits for the exclusive lock on the file now named `name` in the open
  // directory, opened for writing (and made when missing with
  // Access::kCreate); when another deletion moved the file away while this
  // one waited, the file that took its place is taken. False when there is
  // none or locking fails.
  bool openExclusive(int directory, const char* name, unsigned recordSize, Access access = Access::kWrite);
  // The same for the file at path.
  bool openExclusive(const OFString& path, unsigned recordSize);
  // True while the open file still has its name.
  bool stillLinked() const;
  // The file's size in bytes (it may end in a partial record). False when
  // it cannot be examined.
  bool size(off_t* bytes) const;

  // ---- Reading: whole records in file order, read ahead in blocks ----
  // Positions reading at `offset` (a record boundary).
  void rewind(off_t offset = 0);
  // The next whole record, valid until the next call of next or rewind;
  // null at the end of the file, at a partial record, on a read error
  // or when nothing is open. A record is seen as it was when its block was
  // read.
  const char* next();
  // File offset of the record that next returned last.
  off_t offsetOfLast() const { return blockOffset_ + static_cast<off_t>(used_ - 1) * recordSize_; }
  // True when a read error ended the records.
  bool readFailed() const { return readFailed_; }
  // Collects the non-empty records from the first one. False on a read
  // error.
  bool liveRecords(std::vector<IndexRecord>* live);
  // Where `record` belongs: the first stored record of the same identity
  // (kUnchanged when it is byte for byte equal, else kReplace), or the
  // record boundary after the last whole record (kAppend). False on a read
  // error. A file unchanged since this process last read or wrote it is
  // answered from memory (index_scan_memory.h), reading one record.
  bool findSlot(const char* record, IndexSlot* slot);
  // True when the record at offset (a record boundary) is non-empty and
  // names uid (identity compared over at most 64 bytes), as read now. False
  // otherwise and on a read error.
  bool holdsRecordAt(off_t offset, const char* uid);

  // ---- Writing (the caller holds the exclusive lock) ----
  // Each keeps this process's memory of the file in step.
  // Writes a whole record at offset. False unless every byte was written.
  bool put(off_t offset, const char* record);
  // Zeroes the record at offset (files never shrink by deletion).
  bool emptyRecord(off_t offset);
  // Cuts the file to `bytes`, so that a partly appended record does not
  // shift every later one.
  bool cut(off_t bytes);

 private:
  // The identities of every record and where they end; false on a read error.
  bool scanIdentities(IndexScan* scan);
  // findSlot by reading every record.
  bool findSlotByReading(const char* record, IndexSlot* slot);

  UniqueFd file_;  // declared first: closed after the lock is released
  std::optional<FileLock> lock_;
  unsigned recordSize_ = 0;
  std::unique_ptr<char[]> block_;
  size_t blockRecords_ = 0;  // capacity of block_ in records
  off_t blockOffset_ = 0;    // file offset of the block's first record
  int buffered_ = 0;         // whole records in the block
  int used_ = 0;             // records of the block already handed out
  bool readFailed_ = false;
};

}  // namespace korva
