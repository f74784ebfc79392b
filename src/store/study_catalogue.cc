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

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/index_file.h"
#include "store/local_store.h"
#include "store/study_catalogue_files.h"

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

}  // namespace

using Access = StudyCatalogueFiles::Access;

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
  StudyCatalogueFiles files(*this);
  if (!files.openFilter(Access::kRead) || files.lockShared() != 0) return -1;
  int result = updateStudyHash(files.filterFd());
  if (files.unlock() != 0) return -1;
  return result;
}

int LocalStore::updateStudyHash(int filterFd) {
  StudyCatalogueFiles files(*this);
  files.useFilter(filterFd);
  struct stat info;
  if (!files.examineFilter(&info)) return -1;
  const off_t count = StudyCatalogueFiles::entryCount(info.st_size);
  if (count < 0) return -1;
  if (count == studyHashCount && info.st_mtime == studyHashTime) return 0;
  return loadStudyHash(files);
}

int LocalStore::loadStudyHash(const StudyCatalogueFiles& files) {
  struct stat info;
  if (!files.examineFilter(&info)) return -1;
  const off_t entries = StudyCatalogueFiles::entryCount(info.st_size);
  if (entries < 0 || entries > INT_MAX) return -1;
  const int count = static_cast<int>(entries);
  if (reallocStudyHash(count) != 0) return -1;
  if (!files.readEntries(studyHash, count)) {
    reallocStudyHash(0);
    studyHashTime = 0;
    return -1;
  }
  studyHashTime = info.st_mtime;
  return 1;
}

bool LocalStore::mustUpdateStudyHash() {
  struct stat info;
  if (!StudyCatalogueFiles(*this).examineFilterPath(&info)) return false;
  const off_t count = StudyCatalogueFiles::entryCount(info.st_size);
  if (count < 0) return false;
  if (count != studyHashCount) return true;
  return info.st_mtime != studyHashTime;
}

int LocalStore::findStudyEntry(const StudyCatalogueFiles& files, uint32_t uidHash,
                               const studydata& wanted, studydata* found) {
  for (int k = studyHashCount - 1; k >= 0; --k) {
    if (isDeleted(studyHash[k]) || studyHash[k].uidHash != uidHash) continue;
    if (files.readData(k, found) && sameRecordIdentity(found->bytes, wanted.bytes)) return k;
  }
  return -1;
}

bool LocalStore::mergeStudyEntry(const StudyCatalogueFiles& files, int k, DcmItem* dataset,
                                 studydata& stored) {
  const studydata storedBefore = stored;
  const studyhash entryBefore = studyHash[k];
  studyDataMake(dataset, &studyHash[k], &stored);
  if (memcmp(&stored, &storedBefore, sizeof stored) != 0 && !files.writeData(k, stored)) return false;
  if (memcmp(&studyHash[k], &entryBefore, sizeof entryBefore) != 0 &&
      !files.writeEntry(k, studyHash[k])) {
    return false;
  }
  return true;
}

bool LocalStore::appendStudyEntry(const StudyCatalogueFiles& files, const studyhash& hash,
                                  const studydata& data) {
  const int n = studyHashCount;
  if (!files.writeData(n, data)) return false;
  if (!files.writeEntry(n, hash)) {
    // A partial entry would leave a filter file that is not whole entries.
    files.cutEntries(n);
    return false;
  }
  if (reallocStudyHash(n + 1) != 0) return false;
  studyHash[n] = hash;
  return true;
}

bool LocalStore::studyEntryComplete(StudyCatalogueFiles& files, DcmItem* dataset, const studyhash& hash,
                                    const studydata& data) {
  if (updateStudyHash(files.filterFd()) < 0 || !files.openData(Access::kRead)) return false;
  studydata stored;
  const int k = findStudyEntry(files, hash.uidHash, data, &stored);
  studyhash entry;
  bool complete = k >= 0 && files.readEntry(k, &entry) && !isDeleted(entry) && entry.uidHash == hash.uidHash;
  if (complete) {
    studyhash mergedEntry = entry;
    studydata merged = stored;
    studyDataMake(dataset, &mergedEntry, &merged);
    complete = memcmp(&merged, &stored, sizeof stored) == 0 && memcmp(&mergedEntry, &entry, sizeof entry) == 0;
  }
  files.closeData();
  return complete;
}

bool LocalStore::recordStudy(DcmItem* dataset, int uidDirectory) {
  studyhash hash = {};
  studydata data = {};
  studyDataMake(dataset, &hash, &data);
  StudyCatalogueFiles files(*this, uidDirectory);
  if (!files.openFilter(Access::kCreate) || files.lockShared() != 0) return false;
  // Nearly every image finds its study's entry complete already; seeing that
  // needs only the shared lock, so writers of the same study do not queue.
  if (studyEntryComplete(files, dataset, hash, data)) return files.unlock() == 0;
  // Let go before waiting for the exclusive lock: two holders upgrading at
  // once would deadlock.
  if (files.unlock() != 0 || files.lockExclusive() != 0) return false;
  if (!files.openData(Access::kCreate)) return false;
  // Always reload: file times are too coarse to show every change another
  // process made, and a merge must not write back an entry older than the
  // file's.
  if (loadStudyHash(files) < 0) return false;
  studydata stored;
  int k = findStudyEntry(files, hash.uidHash, data, &stored);
  bool recorded = k >= 0 ? mergeStudyEntry(files, k, dataset, stored) : appendStudyEntry(files, hash, data);
  files.closeData();
  return files.unlock() == 0 && recorded;
}

int LocalStore::deleteStudyEntry(StudyCatalogueFiles& files, const char* studyUid, bool exclusiveHeld) {
  uint32_t uidHash = studyUidHash(studyUid);
  for (int k = 0; k < studyHashCount; ++k) {
    if (studyHash[k].uidHash != uidHash) continue;
    studydata stored;
    if (!files.readData(k, &stored)) continue;
    if (strncmp(stored.bytes, studyUid, kRecordIdentityWidth) != 0) continue;
    if (!exclusiveHeld && files.lockExclusive() != 0) {
      return errno == EDEADLK ? kDeleteRetryExclusive : kDeleteFailed;
    }
    const studydata empty = {};
    if (!files.flagDeleted(k, &studyHash[k]) || !files.writeData(k, empty)) return kDeleteFailed;
    return kDeleteDone;
  }
  return kDeleteNotFound;
}

bool LocalStore::markStudyDeleted(const char* studyUid) {
  if (!studyUid || !*studyUid) return false;
  StudyCatalogueFiles files(*this);
  if (!files.openFilter(Access::kWrite) || files.lockShared() != 0) return false;
  if (loadStudyHash(files) == -1) log(4, "AIEEE: Can't update study hash in delete().\n");
  if (!files.openData(Access::kWrite)) return false;
  int outcome = deleteStudyEntry(files, studyUid, false);
  if (outcome == kDeleteRetryExclusive) {
    // Refused as a deadlock: another process is upgrading too. Let go, wait
    // for the exclusive lock and search again, as the other may have
    // changed the catalogue meanwhile.
    if (files.unlock() != 0 || files.lockExclusive() != 0) return false;
    if (loadStudyHash(files) == -1) log(4, "AIEEE: Can't update study hash in delete().\n");
    outcome = deleteStudyEntry(files, studyUid, true);
  }
  if (outcome == kDeleteNotFound) log(4, "Del STUDY - not found!\n");
  files.closeData();
  return files.unlock() == 0 && outcome != kDeleteFailed;
}

// Moves the data records of live entries down over deleted ones, keeping
// the array in step: after every move slot i holds entry j and entry j is
// flagged deleted, so the array always describes the data file. False on an
// I/O failure, with *kept the number of entries compacted so far.
bool LocalStore::compactMoveEntries(const StudyCatalogueFiles& files, int* kept) {
  const studydata empty = {};
  int i = 0;
  for (int j = 0; j < studyHashCount; ++j) {
    if (isDeleted(studyHash[j])) continue;
    if (i != j) {
      studydata moved;
      if (!files.readData(j, &moved) || !files.writeData(i, moved)) {
        *kept = i;
        return false;
      }
      studyHash[i] = studyHash[j];
      studyHash[j].pnBits |= kStudyDeletedFlag;
      if (!files.writeData(j, empty)) {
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
  StudyCatalogueFiles files(*this);
  files.useFilter(filterFd);
  // Compaction rewrites the filter file from the array, so the array must be
  // the file's current content, not what the file time claims.
  loadStudyHash(files);
  if (!files.openData(Access::kWrite)) return -1;
  int kept = 0;
  if (!compactMoveEntries(files, &kept)) {
    // Some records moved: the whole array, moves included, describes the
    // data file now; write it so that the two files agree.
    files.writeEntries(studyHash, studyHashCount);
    return -1;
  }
  if (kept == studyHashCount) return 0;
  if (!files.writeEntries(studyHash, kept) || !files.cutEntries(kept)) return -1;
  // Records beyond the entry count carry no meaning; a failed truncation of
  // the data file leaves the catalogue consistent.
  if (!files.cutData(kept)) log(2, "Cannot truncate study catalogue data file.\n");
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
  StudyCatalogueFiles files(*this);
  if (!files.openFilter(Access::kWrite) || files.lockExclusive() != 0) return -1;
  int result = compactStudyHash(files.filterFd());
  if (files.unlock() != 0) return -1;
  return result;
}

time_t LocalStore::HaveFileTime(const char* study, const char* series, const char* image) {
  const OFString path = image ? GetUidPath(study, series, image, 1) : indexFilePath(*this, study, series);
  if (path.empty()) return 0;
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
