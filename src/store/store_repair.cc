// The repairs of repairStore: completing interrupted writes, and dropping
// only what no stored image stands behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "store/index_file.h"
#include "store/index_records.h"
#include "store/local_store.h"
#include "store/store_tree.h"
#include "store/store_verify.h"
#include "store/stored_image.h"
#include "store/study_catalogue_files.h"

namespace korva {

namespace {

using Access = StudyCatalogueFiles::Access;

// A trailing partial entry is no entry at all, and while it is there no
// study can be recorded; the study it was cut from is recorded afresh.
bool cutPartialCatalogueEntry(LocalStore& store) {
  StudyCatalogueFiles catalogue(store);
  if (!catalogue.openFilter(Access::kWrite) || catalogue.lockExclusive() != 0 || !catalogue.cutPartialEntry()) {
    return false;
  }
  return catalogue.unlock() == 0;
}

// An entry without data describes nothing a query could return. Looked at
// again under the exclusive lock, as a writer may have completed it since.
bool flagEntryWithoutData(LocalStore& store, int k) {
  StudyCatalogueFiles catalogue(store);
  if (!catalogue.openFilter(Access::kWrite) || catalogue.lockExclusive() != 0) return false;
  studyhash entry;
  if (!catalogue.readEntry(k, &entry)) return false;
  if (entry.pnBits & kStudyDeletedFlag) return catalogue.unlock() == 0;
  studydata record;
  if (catalogue.openData(Access::kRead) && catalogue.readData(k, &record) && record.bytes[0] != '\0') {
    return false;
  }
  catalogue.closeData();
  if (!catalogue.flagDeleted(k, &entry)) return false;
  return catalogue.unlock() == 0;
}

bool addIndexRecord(LocalStore& store, const RecordLayout& layout, DcmDataset* dataset,
                    const OFString& indexPath) {
  std::string record(layout.recordSize, '\0');
  fillRecord(layout, dataset, &record[0]);
  return store.updateIndexRecord(indexPath.c_str(), record.data(), layout.recordSize) == 0;
}

bool addImageRecord(LocalStore& store, const StoreFinding& finding) {
  std::string why;
  auto file = loadStoredImage(store, finding.study, finding.series, finding.image, &why);
  return file && addIndexRecord(store, kImageLayout, file->getDataset(), indexFilePath(store, finding.study.c_str(), finding.series.c_str()));
}

// From the first file of the series that can be trusted.
bool addSeriesRecord(LocalStore& store, const StoreFinding& finding) {
  for (const std::string& image : storedImageUids(store, finding.study, finding.series)) {
    std::string why;
    auto file = loadStoredImage(store, finding.study, finding.series, image, &why);
    if (file) return addIndexRecord(store, kSeriesLayout, file->getDataset(), indexFilePath(store, finding.study.c_str(), nullptr));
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

bool writerGone(const std::string& temporaryName) {
  std::string image;
  int pid = 0;
  const std::string name = temporaryName.substr(temporaryName.rfind('/') + 1);
  if (!temporaryImageFromName(name, &image, &pid)) return false;
  return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// Finishes the write that left the temporary file: into place when it is a
// whole image of that place and nothing is there yet, with its records.
bool finishTemporary(LocalStore& store, const StoreFinding& finding) {
  if (!writerGone(finding.path)) return false;
  const char* study = finding.study.c_str();
  const char* series = finding.series.c_str();
  const OFString target = store.GetUidPath(study, series, finding.image.c_str(), 1);
  std::string why;
  auto file = loadImageForPlace(finding.path, finding.study, finding.series, finding.image, &why);
  if (!file || treeEntryType(target.c_str()) != TreeEntryType::kMissing) {
    return unlink(finding.path.c_str()) == 0;
  }
  if (!store.recordStudy(file->getDataset()) ||
      !addIndexRecord(store, kImageLayout, file->getDataset(), indexFilePath(store, study, series)) ||
      !addIndexRecord(store, kSeriesLayout, file->getDataset(), indexFilePath(store, study, nullptr))) {
    return false;
  }
  return rename(finding.path.c_str(), target.c_str()) == 0;
}

// A record whose object is gone goes as a deletion takes it, unless a
// finished write gave it its object meanwhile.
bool dropImageRecord(LocalStore& store, const StoreFinding& finding) {
  const char* study = finding.study.c_str();
  const char* series = finding.series.c_str();
  if (store.HaveFile(study, series, finding.image.c_str()) == 0) return true;
  return store.DeleteFile(study, series, finding.image.c_str()) != 1;
}

bool dropSeriesRecord(LocalStore& store, const StoreFinding& finding) {
  const char* study = finding.study.c_str();
  const char* series = finding.series.c_str();
  if (treeEntryType(store.GetUidPath(study, series, nullptr, 1).c_str()) == TreeEntryType::kDirectory) {
    return true;
  }
  return store.DeleteFile(study, series, nullptr) != 1;
}

bool flagEntryWithoutStudy(LocalStore& store, const StoreFinding& finding) {
  const OFString directory = store.GetUidPath(finding.study.c_str(), nullptr, nullptr, 1);
  if (treeEntryType(directory.c_str()) == TreeEntryType::kDirectory) return false;
  return store.markStudyDeleted(finding.study.c_str());
}

// A series directory without a record holding no image is what a write
// left after making it; an image in it gets its series record.
bool mendSeriesWithoutRecord(LocalStore& store, const StoreFinding& finding) {
  return rmdir(finding.path.c_str()) == 0 || addSeriesRecord(store, finding);
}

bool mendStudyWithoutEntry(LocalStore& store, const StoreFinding& finding) {
  const OFString directory = store.GetUidPath(finding.study.c_str(), nullptr, nullptr, 1);
  return rmdir(directory.c_str()) == 0 || recordStudyFromFiles(store, finding);
}

bool removeDeletionLeftover(const StoreFinding& finding) {
  const std::string name = finding.path.substr(finding.path.rfind('/') + 1);
  return name.rfind("DELETEME", 0) == 0 && unlink(finding.path.c_str()) == 0;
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
      return mendSeriesWithoutRecord(store, finding);
    case StoreProblem::kStudyWithoutCatalogueEntry:
      return mendStudyWithoutEntry(store, finding);
    case StoreProblem::kLeftoverTemporary:
      return finishTemporary(store, finding);
    case StoreProblem::kImageRecordWithoutFile:
      return dropImageRecord(store, finding);
    case StoreProblem::kSeriesRecordWithoutDirectory:
      return dropSeriesRecord(store, finding);
    case StoreProblem::kCatalogueEntryWithoutStudy:
      return flagEntryWithoutStudy(store, finding);
    case StoreProblem::kUnaccountedFile:
      return removeDeletionLeftover(finding);
    case StoreProblem::kIndexTruncated:
      return holdsWholeRecords(finding);
    default:
      return false;
  }
}

// The catalogue must take entries before studies are recorded into it;
// interrupted writes are finished before records are judged to lie, and a
// truncated index is judged after the records have been added.
const StoreProblem kRepairOrder[] = {
    StoreProblem::kCatalogueDamaged,           StoreProblem::kCatalogueEntryWithoutData,
    StoreProblem::kLeftoverTemporary,          StoreProblem::kImageWithoutRecord,
    StoreProblem::kImageRecordWithoutFile,     StoreProblem::kSeriesRecordWithoutDirectory,
    StoreProblem::kSeriesWithoutRecord,        StoreProblem::kStudyWithoutCatalogueEntry,
    StoreProblem::kCatalogueEntryWithoutStudy, StoreProblem::kUnaccountedFile,
    StoreProblem::kIndexTruncated,
};

}  // namespace

void repairStore(LocalStore& store, std::vector<StoreFinding>* findings) {
  for (StoreProblem problem : kRepairOrder) {
    for (StoreFinding& finding : *findings) {
      if (finding.problem != problem) continue;
      // Nothing is mended through a link planted in the tree.
      const char* study = finding.study.empty() ? nullptr : finding.study.c_str();
      const char* series = finding.series.empty() ? nullptr : finding.series.c_str();
      if (!store.uidTreeIsPlain(study, series)) continue;
      finding.repaired = repairOne(store, finding);
    }
  }
}

}  // namespace korva
