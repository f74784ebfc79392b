// The study catalogue: its in-memory filter, the catalogue step of a write,
// deletion marks, compaction and the change probes.
#include "store/study_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/store_files.h"

namespace korva {

namespace {

// Outcomes of one pass of the deletion search.
enum { kDeleteDone, kDeleteNotFound, kDeleteFailed, kDeleteRetryExclusive };

bool isDeleted(const studyhash& entry) { return (entry.pnBits & kStudyDeletedFlag) != 0; }

void applySummary(const DcmTagKey& tag, const char* value, studyhash* hash) {
  if (tag == DCM_StudyInstanceUID) {
    hash->uidHash = studyUidHash(value);
  } else if (tag == DCM_PatientName) {
    hash->pnBits = textSignature(value);
  } else if (tag == DCM_PatientBirthDate) {
    hash->birthDay = studyDateNumber(value);
  } else if (tag == DCM_StudyDate) {
    hash->studyDay = studyDateNumber(value);
  } else if (tag == DCM_StudyDescription) {
    hash->descBits = textSignature(value);
  } else if (tag == DCM_ReferringPhysicianName) {
    hash->rphyBits = textSignature(value);
  }
}

// Records a modality code in the first free slot unless a slot holds it;
// codes are the same when their first two characters are.
void recordModalitySlot(const char* modality, studydata* data) {
  char* slots = data->bytes + kStudyModalitySlotsOffset;
  for (unsigned i = 0; i < kStudyModalitySlotCount; ++i) {
    char* slot = slots + i * kStudyModalitySlotWidth;
    if (slot[0] == '\0') {
      putFixedField(slot, kStudyModalitySlotWidth, modality);
      return;
    }
    if (strncmp(slot, modality, kStudyModalitySlotWidth) == 0) return;
  }
}

bool readStudyData(int dataFd, int k, studydata* record) {
  return readFullAt(dataFd, record->bytes, kStudyDataSize, static_cast<off_t>(k) * kStudyDataSize) ==
         static_cast<ssize_t>(kStudyDataSize);
}

bool writeStudyData(int dataFd, int k, const studydata& record) {
  return writeFullAt(dataFd, record.bytes, kStudyDataSize, static_cast<off_t>(k) * kStudyDataSize);
}

bool writeStudyHashEntry(int filterFd, int k, const studyhash& entry) {
  unsigned char bytes[kStudyHashSize];
  encodeStudyHash(entry, bytes);
  return writeFullAt(filterFd, bytes, kStudyHashSize, static_cast<off_t>(k) * kStudyHashSize);
}

}  // namespace

OFString LocalStore::catalogueFilterPath() { return GetUidIndexPath(nullptr, nullptr) + ".hash"; }

OFString LocalStore::catalogueDataPath() { return GetUidIndexPath(nullptr, nullptr) + ".dat"; }

void LocalStore::studyDataMake(DcmItem* dataset, studyhash* hash, studydata* data) {
  for (size_t i = 0; i < kStudyDataLayout.fieldCount; ++i) {
    const RecordField& field = kStudyDataLayout.fields[i];
    const char* value = DCMTK_getTagString(dataset, field.tag);
    if (!value || !*value) continue;
    if (data) putFixedField(data->bytes + field.offset, field.width, value);
    if (hash) applySummary(field.tag, value, hash);
  }
  const char* modalities = DCMTK_getTagString(dataset, DCM_ModalitiesInStudy);
  if (modalities && *modalities) log(2, "Huh? ModalitiesInStudy entry present?\n");
  const char* modality = DCMTK_getTagString(dataset, DCM_Modality);
  if (!modality || !*modality) return;
  if (data) recordModalitySlot(modality, data);
  if (hash) hash->modBits |= modalityBit(modality);
}

int LocalStore::reallocStudyHash(int n) {
  if (n <= 0) {
    free(studyHash);
    studyHash = nullptr;
    studyHashCount = 0;
    return 0;
  }
  void* resized = realloc(studyHash, static_cast<size_t>(n) * sizeof(studyhash));
  if (!resized) {
    free(studyHash);
    studyHash = nullptr;
    studyHashCount = 0;
    return 1;
  }
  studyHash = static_cast<studyhash*>(resized);
  studyHashCount = n;
  return 0;
}

int LocalStore::updateStudyHash() {
  UniqueFd filter(open(catalogueFilterPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!filter.valid()) return -1;
  FileLock lock(filter.get());
  if (lock.lockShared() != 0) return -1;
  int result = updateStudyHash(filter.get());
  if (lock.unlock() != 0) return -1;
  return result;
}

int LocalStore::updateStudyHash(int filterFd) {
  struct stat info;
  if (fstat(filterFd, &info) != 0 || info.st_size % kStudyHashSize != 0) return -1;
  if (info.st_size / kStudyHashSize == studyHashCount && info.st_mtime == studyHashTime) return 0;
  return loadStudyHash(filterFd);
}

int LocalStore::loadStudyHash(int filterFd) {
  struct stat info;
  if (fstat(filterFd, &info) != 0 || info.st_size % kStudyHashSize != 0) return -1;
  if (info.st_size / kStudyHashSize > INT_MAX) return -1;
  int count = static_cast<int>(info.st_size / kStudyHashSize);
  if (reallocStudyHash(count) != 0) return -1;
  size_t bytes = static_cast<size_t>(count) * kStudyHashSize;
  if (count > 0) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(studyHash);
    if (readFullAt(filterFd, raw, bytes, 0) != static_cast<ssize_t>(bytes)) {
      reallocStudyHash(0);
      studyHashTime = 0;
      return -1;
    }
    for (int k = 0; k < count; ++k) studyHash[k] = decodeStudyHash(raw + k * kStudyHashSize);
  }
  studyHashTime = info.st_mtime;
  return 1;
}

bool LocalStore::mustUpdateStudyHash() {
  struct stat info;
  if (stat(catalogueFilterPath().c_str(), &info) != 0) return false;
  if (info.st_size % kStudyHashSize != 0) return false;
  if (info.st_size / kStudyHashSize != studyHashCount) return true;
  return info.st_mtime != studyHashTime;
}

int LocalStore::findStudyEntry(int dataFd, uint32_t uidHash, const studydata& wanted,
                               studydata* found) {
  for (int k = studyHashCount - 1; k >= 0; --k) {
    if (isDeleted(studyHash[k]) || studyHash[k].uidHash != uidHash) continue;
    if (readStudyData(dataFd, k, found) && sameRecordIdentity(found->bytes, wanted.bytes)) return k;
  }
  return -1;
}

bool LocalStore::mergeStudyEntry(int filterFd, int dataFd, int k, DcmItem* dataset,
                                 studydata& stored) {
  const studydata storedBefore = stored;
  const studyhash entryBefore = studyHash[k];
  studyDataMake(dataset, &studyHash[k], &stored);
  if (memcmp(&stored, &storedBefore, sizeof stored) != 0 && !writeStudyData(dataFd, k, stored)) {
    return false;
  }
  if (memcmp(&studyHash[k], &entryBefore, sizeof entryBefore) != 0 &&
      !writeStudyHashEntry(filterFd, k, studyHash[k])) {
    return false;
  }
  return true;
}

bool LocalStore::appendStudyEntry(int filterFd, int dataFd, const studyhash& hash,
                                  const studydata& data) {
  const int n = studyHashCount;
  if (!writeStudyData(dataFd, n, data)) return false;
  if (!writeStudyHashEntry(filterFd, n, hash)) {
    // A partial entry would leave a filter file that is not whole entries.
    if (ftruncate(filterFd, static_cast<off_t>(n) * kStudyHashSize) != 0) return false;
    return false;
  }
  if (reallocStudyHash(n + 1) != 0) return false;
  studyHash[n] = hash;
  return true;
}

bool LocalStore::recordStudy(DcmItem* dataset) {
  studyhash hash = {};
  studydata data = {};
  studyDataMake(dataset, &hash, &data);
  UniqueFd filter(open(catalogueFilterPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664));
  if (!filter.valid()) return false;
  FileLock lock(filter.get());
  if (lock.lockExclusive() != 0) return false;
  UniqueFd catalogueData(open(catalogueDataPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664));
  if (!catalogueData.valid()) return false;
  // Always reload: file times are too coarse to show every change another
  // process made, and a merge must not write back an entry older than the
  // file's.
  if (loadStudyHash(filter.get()) < 0) return false;
  studydata stored;
  int k = findStudyEntry(catalogueData.get(), hash.uidHash, data, &stored);
  bool recorded = k >= 0 ? mergeStudyEntry(filter.get(), catalogueData.get(), k, dataset, stored)
                         : appendStudyEntry(filter.get(), catalogueData.get(), hash, data);
  catalogueData.reset();
  return lock.unlock() == 0 && recorded;
}

int LocalStore::deleteStudyEntry(int filterFd, int dataFd, const char* studyUid, FileLock& lock,
                                 bool exclusiveHeld) {
  uint32_t uidHash = studyUidHash(studyUid);
  for (int k = 0; k < studyHashCount; ++k) {
    if (studyHash[k].uidHash != uidHash) continue;
    studydata stored;
    if (!readStudyData(dataFd, k, &stored)) continue;
    if (strncmp(stored.bytes, studyUid, kRecordIdentityWidth) != 0) continue;
    if (!exclusiveHeld && lock.lockExclusive() != 0) {
      return errno == EDEADLK ? kDeleteRetryExclusive : kDeleteFailed;
    }
    studyHash[k].pnBits |= kStudyDeletedFlag;
    const studydata empty = {};
    if (!writeStudyHashEntry(filterFd, k, studyHash[k]) || !writeStudyData(dataFd, k, empty)) {
      return kDeleteFailed;
    }
    return kDeleteDone;
  }
  return kDeleteNotFound;
}

bool LocalStore::markStudyDeleted(const char* studyUid) {
  if (!studyUid || !*studyUid) return false;
  UniqueFd filter(open(catalogueFilterPath().c_str(), O_RDWR | O_CLOEXEC));
  if (!filter.valid()) return false;
  FileLock lock(filter.get());
  if (lock.lockShared() != 0) return false;
  if (loadStudyHash(filter.get()) == -1) log(4, "AIEEE: Can't update study hash in delete().\n");
  UniqueFd catalogueData(open(catalogueDataPath().c_str(), O_RDWR | O_CLOEXEC));
  if (!catalogueData.valid()) return false;
  int outcome = deleteStudyEntry(filter.get(), catalogueData.get(), studyUid, lock, false);
  if (outcome == kDeleteRetryExclusive) {
    // Refused as a deadlock: another process is upgrading too. Let go, wait
    // for the exclusive lock and search again, as the other may have
    // changed the catalogue meanwhile.
    if (lock.unlock() != 0 || lock.lockExclusive() != 0) return false;
    if (loadStudyHash(filter.get()) == -1) log(4, "AIEEE: Can't update study hash in delete().\n");
    outcome = deleteStudyEntry(filter.get(), catalogueData.get(), studyUid, lock, true);
  }
  if (outcome == kDeleteNotFound) log(4, "Del STUDY - not found!\n");
  catalogueData.reset();
  return lock.unlock() == 0 && outcome != kDeleteFailed;
}

bool LocalStore::writeStudyHashEntries(int filterFd, int count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * kStudyHashSize);
  for (int k = 0; k < count; ++k) encodeStudyHash(studyHash[k], &bytes[k * kStudyHashSize]);
  return writeFullAt(filterFd, bytes.data(), bytes.size(), 0);
}

// Moves the data records of live entries down over deleted ones, keeping
// the array in step: after every move slot i holds entry j and entry j is
// flagged deleted, so the array always describes the data file. False on an
// I/O failure, with *kept the number of entries compacted so far.
bool LocalStore::compactMoveEntries(int dataFd, int* kept) {
  const studydata empty = {};
  int i = 0;
  for (int j = 0; j < studyHashCount; ++j) {
    if (isDeleted(studyHash[j])) continue;
    if (i != j) {
      studydata moved;
      if (!readStudyData(dataFd, j, &moved) || !writeStudyData(dataFd, i, moved)) {
        *kept = i;
        return false;
      }
      studyHash[i] = studyHash[j];
      studyHash[j].pnBits |= kStudyDeletedFlag;
      if (!writeStudyData(dataFd, j, empty)) {
        *kept = i + 1;
        return false;
      }
    }
    ++i;
  }
  *kept = i;
  return true;
}

int LocalStore::compactStudyHash(int filterFd) {
  // Compaction rewrites the filter file from the array, so the array must be
  // the file's current content, not what the file time claims.
  loadStudyHash(filterFd);
  UniqueFd catalogueData(open(catalogueDataPath().c_str(), O_RDWR | O_CLOEXEC));
  if (!catalogueData.valid()) return -1;
  int kept = 0;
  if (!compactMoveEntries(catalogueData.get(), &kept)) {
    // Some records moved: the whole array, moves included, describes the
    // data file now; write it so that the two files agree.
    writeStudyHashEntries(filterFd, studyHashCount);
    return -1;
  }
  if (kept == studyHashCount) return 0;
  if (!writeStudyHashEntries(filterFd, kept) ||
      ftruncate(filterFd, static_cast<off_t>(kept) * kStudyHashSize) != 0) {
    return -1;
  }
  // Records beyond the entry count carry no meaning; a failed truncation of
  // the data file leaves the catalogue consistent.
  if (ftruncate(catalogueData.get(), static_cast<off_t>(kept) * kStudyDataSize) != 0) {
    log(2, "Cannot truncate study catalogue data file.\n");
  }
  if (kept == 0) {
    reallocStudyHash(0);
  } else {
    // Shrinking cannot lose entries: when realloc refuses, the larger block
    // stays valid and keeps them.
    void* shrunk = realloc(studyHash, static_cast<size_t>(kept) * sizeof(studyhash));
    if (shrunk) studyHash = static_cast<studyhash*>(shrunk);
    studyHashCount = kept;
  }
  return 1;
}

int LocalStore::compactStudyHash() {
  UniqueFd filter(open(catalogueFilterPath().c_str(), O_RDWR | O_CLOEXEC));
  if (!filter.valid()) return -1;
  FileLock lock(filter.get());
  if (lock.lockExclusive() != 0) return -1;
  int result = compactStudyHash(filter.get());
  if (lock.unlock() != 0) return -1;
  return result;
}

time_t LocalStore::HaveFileTime(const char* study, const char* series, const char* image) {
  OFString path = image ? GetUidPath(study, series, image, 1) : GetUidIndexPath(study, series);
  if (path.empty()) return 0;
  if (!image) path += ".dat";
  struct stat info;
  if (access(path.c_str(), R_OK) != 0 || stat(path.c_str(), &info) != 0) return 0;
  return info.st_mtime;
}

int64_t LocalStore::HaveFileSize(const char* study, const char* series, const char* image) {
  OFString path = GetUidPath(study, series, image, 1);
  struct stat info;
  if (path.empty() || access(path.c_str(), R_OK) != 0 || stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace korva
