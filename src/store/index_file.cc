/*
 * Treats an index file as an array of fixed-size records addressed by byte offset, read through
 * one block buffer under a whole-file lock. Opening resets the reader, next refills the buffer and
 * hands out pointers into it, and the scanning methods are loops over next. A writer asks findSlot
 * for an offset and gives it to put. findSlot works from a remembered map of identities to
 * offsets, which put carries forward and emptyRecord and cut drop. Single-record reads share the
 * block buffer, so they end a walk in progress.
 */
#include "store/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "store/index_records.h"
#include "store/index_scan_memory.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Index files are read in large requests; a block holds whole records.
constexpr size_t kBlockBytes = 64 * 1024;

}  // namespace

const char kSeriesIndexName[] = "SERIESINDEX.dat";
const char kImageIndexName[] = "IMAGEINDEX.dat";

OFString indexFilePath(LocalStore& store, const char* study, const char* series) {
  const OFString base = store.GetUidIndexPath(study, series);
  // Without this test a refused UID would give the path ".dat", which the empty-path checks in
  // open and openExclusive would let through.
  return base.empty() ? base : base + ".dat";
}

bool IndexFile::open(const OFString& path, unsigned recordSize, Access access) {
  if (path.empty()) {
    close();
    return false;
  }
  return open(AT_FDCWD, path.c_str(), recordSize, access);
}

bool IndexFile::open(int directory, const char* name, unsigned recordSize, Access access) {
  close();
  file_.reset(openat(directory, name, storeOpenFlags(access), 0664));
  if (!file_.valid()) return false;
  lock_.emplace(file_.get());
  // The block is kept across reopenings with the same record size, so the retries of openExclusive
  // do not allocate again.
  if (recordSize != recordSize_ || !block_) {
    recordSize_ = recordSize;
    // Rounds down to whole records: 65536 / 768 gives 85 image records and 65536 / 320 gives 204
    // series records, 65280 bytes either way.
    blockRecords_ = kBlockBytes / recordSize;
    block_.reset(new char[blockRecords_ * recordSize]);
  }
  rewind();
  return true;
}

void IndexFile::close() {
  // The lock works on the raw descriptor, so it must go while that number still means this file.
  lock_.reset();
  file_.reset();
}

int IndexFile::lockShared() { return lock_ ? lock_->lockShared() : -1; }

int IndexFile::lockExclusive() { return lock_ ? lock_->lockExclusive() : -1; }

int IndexFile::unlock() { return lock_ ? lock_->unlock() : 0; }

bool IndexFile::openExclusive(int directory, const char* name, unsigned recordSize, Access access) {
  for (;;) {
    // Each round opens the name afresh, since the lock belongs to the opened file and not to its
    // name. If the file was moved away during the wait, the next open drops it and finds its
    // successor, makes one with kCreate, or fails and ends the loop.
    if (!open(directory, name, recordSize, access) || lockExclusive() != 0) return false;
    if (stillLinked()) return true;
  }
}

bool IndexFile::openExclusive(const OFString& path, unsigned recordSize) {
  return !path.empty() && openExclusive(AT_FDCWD, path.c_str(), recordSize);
}

bool IndexFile::stillLinked() const { return fileStillLinked(file_.get()); }

bool IndexFile::size(off_t* bytes) const {
  struct stat info;
  if (fstat(file_.get(), &info) != 0) return false;
  *bytes = info.st_size;
  return true;
}

void IndexFile::rewind(off_t offset) {
  blockOffset_ = offset;
  buffered_ = used_ = 0;
  readFailed_ = false;
}

const char* IndexFile::next() {
  if (!file_.valid()) return nullptr;
  if (used_ == buffered_) {
    // Advances by the records actually buffered, not by the capacity, so the offset comes to rest
    // after the last whole record. With 100 image records and 10 stray bytes, the blocks hold 85
    // and 15 records; the third read, at 76800, yields none and blockOffset_ stays 76800.
    // findSlotByReading and scanIdentities use that value as the append position.
    blockOffset_ += static_cast<off_t>(buffered_) * recordSize_;
    const ssize_t got = readFullAt(file_.get(), block_.get(), blockRecords_ * recordSize_, blockOffset_);
    readFailed_ = got < 0;
    buffered_ = got > 0 ? static_cast<int>(static_cast<size_t>(got) / recordSize_) : 0;
    used_ = 0;
    if (buffered_ == 0) return nullptr;
  }
  return block_.get() + static_cast<size_t>(used_++) * recordSize_;
}

// The result points into live and is valid only as long as that vector is unchanged.
const IndexRecord* findIndexRecord(const std::vector<IndexRecord>& live, const char* uid) {
  for (const IndexRecord& record : live) {
    if (strncmp(record.identity.c_str(), uid, kRecordIdentityWidth) == 0) return &record;
  }
  return nullptr;
}

// Appends to live without clearing it; after a false return it still holds the records read before
// the error.
bool IndexFile::liveRecords(std::vector<IndexRecord>* live) {
  rewind();
  while (const char* record = next()) {
    if (record[0] != '\0') live->push_back({offsetOfLast(), fixedFieldText(record, kRecordIdentityWidth)});
  }
  return !readFailed_;
}

bool IndexFile::scanIdentities(IndexScan* scan) {
  rewind();
  while (const char* stored = next()) {
    // emplace keeps the offset already stored for an identity, so with duplicates the first record
    // wins, as in findSlotByReading.
    if (stored[0] != '\0') scan->first.emplace(fixedFieldText(stored, kRecordIdentityWidth), offsetOfLast());
  }
  // next ended at the boundary after the last whole record: a trailing
  // partial record counts as the end of the file.
  scan->end = blockOffset_;
  return !readFailed_;
}

bool IndexFile::findSlotByReading(const char* record, IndexSlot* slot) {
  rewind();
  while (const char* stored = next()) {
    if (!sameRecordIdentity(stored, record)) continue;
    slot->kind = memcmp(stored, record, recordSize_) == 0 ? IndexSlot::kUnchanged : IndexSlot::kReplace;
    slot->offset = offsetOfLast();
    return true;
  }
  if (readFailed_) return false;
  slot->kind = IndexSlot::kAppend;
  slot->offset = blockOffset_;
  return true;
}

bool IndexFile::findSlot(const char* record, IndexSlot* slot) {
  const IndexScan* scan = rememberedIndexScan(file_.get());
  if (!scan) {
    IndexScan fresh;
    if (!scanIdentities(&fresh)) return false;
    scan = rememberIndexScan(file_.get(), std::move(fresh));
    // When the scan cannot be remembered there is no map to consult, so the file is read through
    // instead.
    if (!scan) return findSlotByReading(record, slot);
  }
  const auto found = scan->first.find(fixedFieldText(record, kRecordIdentityWidth));
  if (found == scan->first.end()) {
    slot->kind = IndexSlot::kAppend;
    slot->offset = scan->end;
    return true;
  }
  const off_t offset = found->second;
  // The read below overwrites block_, so the buffered records must be disowned first.
  rewind();
  if (readFullAt(file_.get(), block_.get(), recordSize_, offset) != static_cast<ssize_t>(recordSize_) ||
      !sameRecordIdentity(block_.get(), record)) {
    // Emptied since, by a deletion of this process or in the same instant
    // as the last write: a later record may hold the identity.
    forgetIndexScan(file_.get());
    return findSlotByReading(record, slot);
  }
  slot->kind = memcmp(block_.get(), record, recordSize_) == 0 ? IndexSlot::kUnchanged : IndexSlot::kReplace;
  slot->offset = offset;
  return true;
}

bool IndexFile::holdsRecordAt(off_t offset, const char* uid) {
  rewind();
  if (!file_.valid() || offset < 0 ||
      readFullAt(file_.get(), block_.get(), recordSize_, offset) != static_cast<ssize_t>(recordSize_)) {
    return false;
  }
  const char* record = block_.get();
  return record[0] != '\0' &&
         strncmp(fixedFieldText(record, kRecordIdentityWidth).c_str(), uid, kRecordIdentityWidth) == 0;
}

bool IndexFile::put(off_t offset, const char* record) {
  // Must be fetched before the write, which changes the file the memory is matched against.
  IndexScan* scan = rememberedIndexScan(file_.get());  // the file as it was before this write
  if (!writeFullAt(file_.get(), record, recordSize_, offset)) {
    forgetIndexScan(file_.get());
    return false;
  }
  if (scan) {
    IndexScan after = std::move(*scan);
    after.first.emplace(fixedFieldText(record, kRecordIdentityWidth), offset);
    // Appending an image record at 76800 moves the end to 77568; replacing an earlier record
    // leaves it alone.
    if (offset >= after.end) after.end = offset + static_cast<off_t>(recordSize_);
    rememberIndexScan(file_.get(), std::move(after));
  }
  return true;
}

bool IndexFile::emptyRecord(off_t offset) {
  const std::vector<char> zeros(recordSize_, '\0');
  const bool emptied = writeFullAt(file_.get(), zeros.data(), recordSize_, offset);
  // Forgotten even when the write failed, as part of the record may be zeroed. Removing just one
  // entry would not do: a later duplicate may now be the first record of that identity.
  forgetIndexScan(file_.get());
  return emptied;
}

bool IndexFile::cut(off_t bytes) {
  const bool cut = ftruncate(file_.get(), bytes) == 0;
  // Remembered offsets may lie beyond the new end.
  forgetIndexScan(file_.get());
  return cut;
}

}  // namespace korva
