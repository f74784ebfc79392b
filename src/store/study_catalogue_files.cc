/*
 * Turns entry numbers into byte positions and moves whole entries between memory and the two
 * catalogue files, the filter entries passing through encodeStudyHash and decodeStudyHash. Opening
 * goes by bare name relative to the descriptor from root(), while the reads, writes and cuts use
 * the descriptors openFilter, useFilter and openData left behind. The filter lock exists only
 * after openFilter succeeds, and the const operations take no lock themselves, so callers must
 * hold it around them.
 */
#include "store/study_catalogue_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "store/local_store.h"
#include "store/uid_tree_place.h"

namespace korva {

namespace {

// k is widened before multiplying, so the product is not computed in int; entry 3 starts at byte
// 84 here and at 1536 in dataOffset.
off_t entryOffset(int k) { return static_cast<off_t>(k) * kStudyHashSize; }

off_t dataOffset(int k) { return static_cast<off_t>(k) * kStudyDataSize; }

const char kFilterName[] = "STUDYINDEX.hash";
const char kDataName[] = "STUDYINDEX.dat";

}  // namespace

// The two paths are kept for callers; opening here uses root() and the bare names instead.
StudyCatalogueFiles::StudyCatalogueFiles(LocalStore& store) : baseDirectory_(store.baseDirectory()) {
  const OFString root = store.GetUidPath(nullptr, nullptr, nullptr, 1);
  filterPath_ = root + "/" + kFilterName;
  dataPath_ = root + "/" + kDataName;
}

StudyCatalogueFiles::StudyCatalogueFiles(LocalStore& store, int uidDirectory) : StudyCatalogueFiles(store) {
  root_ = uidDirectory;
}

// A directory passed to the constructor is never put in ownedRoot_, so it is not closed here. A
// failed open leaves root_ negative, and the next call tries again.
int StudyCatalogueFiles::root() {
  if (root_ < 0) {
    ownedRoot_.reset(openDirectoryBelow(baseDirectory_, "uid"));
    root_ = ownedRoot_.get();
  }
  return root_;
}

// Anything still open is released first in protocol order: data file, lock, filter. filterFd_ is
// cleared as well, so a failed open leaves no stale descriptor behind.
bool StudyCatalogueFiles::openFilter(Access access) {
  data_.reset();
  lock_.reset();
  ownedFilter_.reset();
  filterFd_ = -1;
  if (root() < 0) return false;
  ownedFilter_.reset(openat(root(), kFilterName, storeOpenFlags(access), 0664));
  filterFd_ = ownedFilter_.get();
  if (!ownedFilter_.valid()) return false;
  lock_.emplace(filterFd_);
  return true;
}

bool StudyCatalogueFiles::openData(Access access) {
  data_.reset();
  if (root() < 0) return false;
  data_.reset(openat(root(), kDataName, storeOpenFlags(access), 0664));
  return data_.valid();
}

// After useFilter alone there is no lock_, so both lock calls return -1, while unlock returns 0
// because nothing is held.
int StudyCatalogueFiles::lockShared() { return lock_ ? lock_->lockShared() : -1; }

int StudyCatalogueFiles::lockExclusive() { return lock_ ? lock_->lockExclusive() : -1; }

int StudyCatalogueFiles::unlock() { return lock_ ? lock_->unlock() : 0; }

bool StudyCatalogueFiles::examineFilter(struct stat* info) const { return fstat(filterFd_, info) == 0; }

bool StudyCatalogueFiles::examineFilterPath(struct stat* info) {
  return root() >= 0 && fstatat(root(), kFilterName, info, AT_SYMLINK_NOFOLLOW) == 0;
}

// *entry is left unchanged unless all 28 bytes were read.
bool StudyCatalogueFiles::readEntry(int k, studyhash* entry) const {
  unsigned char bytes[kStudyHashSize];
  if (readFullAt(filterFd_, bytes, kStudyHashSize, entryOffset(k)) != kStudyHashSize) return false;
  *entry = decodeStudyHash(bytes);
  return true;
}

bool StudyCatalogueFiles::writeEntry(int k, const studyhash& entry) const {
  unsigned char bytes[kStudyHashSize];
  encodeStudyHash(entry, bytes);
  return writeFullAt(filterFd_, bytes, kStudyHashSize, entryOffset(k));
}

bool StudyCatalogueFiles::readEntries(studyhash* entries, int count) const {
  if (count <= 0) return true;
  // Decoded in place: an entry's file image has the size of the entry.
  unsigned char* raw = reinterpret_cast<unsigned char*>(entries);
  const size_t bytes = static_cast<size_t>(count) * kStudyHashSize;
  if (readFullAt(filterFd_, raw, bytes, 0) != static_cast<ssize_t>(bytes)) return false;
  // Overlap is harmless because decodeStudyHash gathers all seven words before the assignment
  // overwrites their bytes. After a failed read the array may already hold undecoded bytes.
  for (int k = 0; k < count; ++k) entries[k] = decodeStudyHash(raw + static_cast<size_t>(k) * kStudyHashSize);
  return true;
}

// Encodes into a separate buffer, so the caller's entries keep their memory byte order. A longer
// file keeps its tail until cutEntries.
bool StudyCatalogueFiles::writeEntries(const studyhash* entries, int count) const {
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * kStudyHashSize);
  for (int k = 0; k < count; ++k) encodeStudyHash(entries[k], &bytes[static_cast<size_t>(k) * kStudyHashSize]);
  return writeFullAt(filterFd_, bytes.data(), bytes.size(), 0);
}

// The flag is set in memory before the write and stays set there if the write fails.
bool StudyCatalogueFiles::flagDeleted(int k, studyhash* entry) const {
  entry->pnBits |= kStudyDeletedFlag;
  return writeEntry(k, *entry);
}

bool StudyCatalogueFiles::cutEntries(int count) const { return ftruncate(filterFd_, entryOffset(count)) == 0; }

bool StudyCatalogueFiles::cutPartialEntry() const {
  struct stat info;
  if (!examineFilter(&info)) return false;
  // A file of 100 bytes has a remainder of 16, so it is cut to 84 bytes, three entries; a file of
  // whole entries is not touched.
  const off_t whole = info.st_size - info.st_size % kStudyHashSize;
  return whole == info.st_size || ftruncate(filterFd_, whole) == 0;
}

bool StudyCatalogueFiles::readData(int k, studydata* record) const {
  return readFullAt(data_.get(), record->bytes, kStudyDataSize, dataOffset(k)) ==
         static_cast<ssize_t>(kStudyDataSize);
}

bool StudyCatalogueFiles::writeData(int k, const studydata& record) const {
  return writeFullAt(data_.get(), record.bytes, kStudyDataSize, dataOffset(k));
}

int StudyCatalogueFiles::readDataBlock(int first, int count, studydata* records) const {
  const ssize_t got =
      readFullAt(data_.get(), records, static_cast<size_t>(count) * kStudyDataSize, dataOffset(first));
  // The division drops a partial last record: 1300 bytes read count as 2 records.
  return got > 0 ? static_cast<int>(got / kStudyDataSize) : 0;
}

// ftruncate also lengthens, so a count above the present number of records would append zero
// bytes.
bool StudyCatalogueFiles::cutData(int count) const { return ftruncate(data_.get(), dataOffset(count)) == 0; }

}  // namespace korva
