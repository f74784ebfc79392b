// The repairs of repairStore: only additions, and the two catalogue fixes
// that drop nothing a reader could use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/index_records.h"
#include "store/local_store.h"
#include "store/store_files.h"
#include "store/store_tree.h"
#include "store/store_verify.h"
#include "store/stored_image.h"
#include "store/study_catalogue.h"

namespace korva {

namespace {

std::string catalogueFile(LocalStore& store, const char* extension) {
  return std::string(store.GetUidIndexPath(nullptr, nullptr).c_str()) + extension;
}

// A trailing partial entry is no entry at all, and while it is there no
// study can be recorded; the study it was cut from is recorded afresh.
bool cutPartialCatalogueEntry(LocalStore& store) {
  UniqueFd filter(open(catalogueFile(store, ".hash").c_str(), O_RDWR | O_CLOEXEC));
  if (!filter.valid()) return false;
  FileLock lock(filter.get());
  struct stat info;
  if (lock.lockExclusive() != 0 || fstat(filter.get(), &info) != 0) return false;
  const off_t whole = info.st_size - info.st_size % kStudyHashSize;
  if (whole != info.st_size && ftruncate(filter.get(), whole) != 0) return false;
  return lock.unlock() == 0;
}

// An entry without data describes nothing a query could return. Looked at
// again under the exclusive lock, as a writer may have completed it since.
bool flagEntryWithoutData(LocalStore& store, int k) {
  UniqueFd filter(open(catalogueFile(store, ".hash").c_str(), O_RDWR | O_CLOEXEC));
  if (!filter.valid()) return false;
  FileLock lock(filter.get());
  if (lock.lockExclusive() != 0) return false;
  const off_t entryOffset = static_cast<off_t>(k) * kStudyHashSize;
  unsigned char bytes[kStudyHashSize];
  if (readFullAt(filter.get(), bytes, kStudyHashSize, entryOffset) != kStudyHashSize) return false;
  studyhash entry = decodeStudyHash(bytes);
  if (entry.pnBits & kStudyDeletedFlag) return lock.unlock() == 0;
  UniqueFd data(open(catalogueFile(store, ".dat").c_str(), O_RDONLY | O_CLOEXEC));
  studydata record;
  if (data.valid() &&
      readFullAt(data.get(), record.bytes, kStudyDataSize, static_cast<off_t>(k) * kStudyDataSize) ==
          static_cast<ssize_t>(kStudyDataSize) &&
      record.bytes[0] != '\0') {
    return false;
  }
  entry.pnBits |= kStudyDeletedFlag;
  encodeStudyHash(entry, bytes);
  if (!writeFullAt(filter.get(), bytes, kStudyHashSize, entryOffset)) return false;
  return lock.unlock() == 0;
}

bool addIndexRecord(LocalStore& store, const RecordLayout& layout, DcmDataset* dataset,
                    const std::string& indexPath) {
  std::string record(layout.recordSize, '\0');
  fillRecord(layout, dataset, &record[0]);
  return store.updateIndexRecord(indexPath.c_str(), record.data(), layout.recordSize) == 0;
}

std::string imageIndexPath(LocalStore& store, const StoreFinding& finding) {
  return std::string(store.GetUidIndexPath(finding.study.c_str(), finding.series.c_str()).c_str()) + ".dat";
}

std::string seriesIndexPath(LocalStore& store, const StoreFinding& finding) {
  return std::string(store.GetUidIndexPath(finding.study.c_str(), nullptr).c_str()) + ".dat";
}

bool addImageRecord(LocalStore& store, const StoreFinding& finding) {
  std::string why;
  auto file = loadStoredImage(store, finding.study, finding.series, finding.image, &why);
  return file && addIndexRecord(store, kImageLayout, file->getDataset(), imageIndexPath(store, finding));
}

// From the first file of the series that can be trusted.
bool addSeriesRecord(LocalStore& store, const StoreFinding& finding) {
  for (const std::string& image : storedImageUids(store, finding.study, finding.series)) {
    std::string why;
    auto file = loadStoredImage(store, finding.study, finding.series, image, &why);
    if (file) return addIndexRecord(store, kSeriesLayout, file->getDataset(), seriesIndexPath(store, finding));
  }
  return false;
}

// Every file merges into the entry, as it did when it was written.
bool recordStudyFromFiles(LocalStore& store, const StoreFinding& finding) {
  int recorded = 0;
  for (const std::string& series : storedSeriesUids(store, finding.study)) {
    for (const std::string& image : storedImageUids(store, finding.study, series)) {
      std::string why;
      auto file = loadStoredImage(store, finding.study, series, image, &why);
      if (!file) continue;
      if (!store.recordStudy(file->getDataset())) return false;
      ++recorded;
    }
  }
  return recorded > 0;
}

bool holdsWholeRecords(const StoreFinding& finding) {
  const std::string imageIndexName = "/IMAGEINDEX.dat";
  const bool isImageIndex = finding.path.size() >= imageIndexName.size() &&
                            finding.path.compare(finding.path.size() - imageIndexName.size(),
                                                 imageIndexName.size(), imageIndexName) == 0;
  const unsigned recordSize = isImageIndex ? kImageRecordSize : kSeriesRecordSize;
  struct stat info;
  return stat(finding.path.c_str(), &info) == 0 && info.st_size % recordSize == 0;
}

bool repairOne(LocalStore& store, const StoreFinding& finding) {
  switch (finding.problem) {
    case StoreProblem::kCatalogueDamaged:
      return cutPartialCatalogueEntry(store);
    case StoreProblem::kCatalogueEntryWithoutData:
      return flagEntryWithoutData(store, finding.entry);
    case StoreProblem::kImageWithoutRecord:
      return addImageRecord(store, finding);
    case StoreProblem::kSeriesWithoutRecord:
      return addSeriesRecord(store, finding);
    case StoreProblem::kStudyWithoutCatalogueEntry:
      return recordStudyFromFiles(store, finding);
    case StoreProblem::kIndexTruncated:
      return holdsWholeRecords(finding);
    default:
      return false;
  }
}

// The catalogue must take entries before studies are recorded into it, and a
// truncated index is judged after the records have been added.
const StoreProblem kRepairOrder[] = {
    StoreProblem::kCatalogueDamaged,    StoreProblem::kCatalogueEntryWithoutData,
    StoreProblem::kImageWithoutRecord,  StoreProblem::kSeriesWithoutRecord,
    StoreProblem::kStudyWithoutCatalogueEntry, StoreProblem::kIndexTruncated,
};

}  // namespace

void repairStore(LocalStore& store, std::vector<StoreFinding>* findings) {
  for (StoreProblem problem : kRepairOrder) {
    for (StoreFinding& finding : *findings) {
      if (finding.problem == problem) finding.repaired = repairOne(store, finding);
    }
  }
}

}  // namespace korva
