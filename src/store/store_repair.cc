// The repairs of repairStore: completing interrupted writes, and dropping
// only what no stored image stands behind.
#include <fcntl.h>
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
#include "store/uid_tree_place.h"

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

// The finding's study and series directories, or false (a level is
// missing, or a link).
bool openFindingPlace(LocalStore& store, const StoreFinding& finding, LocalStore::PlaceUse use,
                      UidTreePlace* place) {
  const char* series = finding.series.empty() ? nullptr : finding.series.c_str();
  return store.openUidPlace(finding.study.c_str(), series, use, place) == kStoreOk;
}

// Puts the record of `layout` built from dataset into the index file `name`
// of the directory.
bool addIndexRecord(LocalStore& store, const RecordLayout& layout, DcmDataset* dataset, int directory,
                    const char* name) {
  std::string record(layout.recordSize, '\0');
  fillRecord(layout, dataset, &record[0]);
  return store.updateIndexRecordIn(directory, name, record.data(), layout.recordSize) == 0;
}

bool addImageRecord(LocalStore& store, const StoreFinding& finding) {
  UidTreePlace place;
  if (!openFindingPlace(store, finding, LocalStore::PlaceUse::kExamine, &place)) return false;
  std::string why;
  auto file = loadStoredImage(store, finding.study, finding.series, finding.image, &why);
  return file && addIndexRecord(store, kImageLayout, file->getDataset(), place.directory(UidTreePlace::kSeries),
                                kImageIndexName);
}

// From the first file of the series that can be trusted.
bool addSeriesRecord(LocalStore& store, const StoreFinding& finding) {
  UidTreePlace place;
  if (!openFindingPlace(store, finding, LocalStore::PlaceUse::kExamine, &place)) return false;
  for (const std::string& image : storedImageUids(store, finding.study, finding.series)) {
    std::string why;
    auto file = loadStoredImage(store, finding.study, finding.series, image, &why);
    if (file) {
      return addIndexRecord(store, kSeriesLayout, file->getDataset(), place.directory(UidTreePlace::kStudy),
                            kSeriesIndexName);
    }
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

// Finishes the write that left the temporary file, as the write would have:
// into place with its records when it is a whole image of that place and
// nothing is there yet; otherwise it was never acknowledged and goes.
bool finishTemporary(LocalStore& store, const StoreFinding& finding) {
  if (!writerGone(finding.path)) return false;
  UidTreePlace place;
  if (!openFindingPlace(store, finding, LocalStore::PlaceUse::kHold, &place)) return false;
  const int seriesDirectory = place.directory(UidTreePlace::kSeries);
  const std::string temporaryName = finding.path.substr(finding.path.rfind('/') + 1);
  std::string why;
  auto file = loadImageForPlace(finding.path, finding.study, finding.series, finding.image, &why);
  struct stat target;
  if (!file || fstatat(seriesDirectory, imageFileName(finding.image.c_str()).c_str(), &target,
                       AT_SYMLINK_NOFOLLOW) == 0) {
    return unlinkat(seriesDirectory, temporaryName.c_str(), 0) == 0;
  }
  return store.completeWrite(file->getDataset(), temporaryName.c_str(), place) == kStoreOk;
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

// An empty directory (no write using it) is what a write left after making
// it; one holding files gets its record from them.
bool removeUnusedLevel(LocalStore& store, const StoreFinding& finding, UidTreePlace::Level level) {
  UidTreePlace place;
  return openFindingPlace(store, finding, LocalStore::PlaceUse::kExamine, &place) && place.removeIfUnused(level);
}

bool mendSeriesWithoutRecord(LocalStore& store, const StoreFinding& finding) {
  return removeUnusedLevel(store, finding, UidTreePlace::kSeries) || addSeriesRecord(store, finding);
}

bool mendStudyWithoutEntry(LocalStore& store, const StoreFinding& finding) {
  return removeUnusedLevel(store, finding, UidTreePlace::kStudy) || recordStudyFromFiles(store, finding);
}

// The holding file of an interrupted deletion, in the hash directory the
// finding names below the base directory.
bool removeDeletionLeftover(LocalStore& store, const StoreFinding& finding) {
  const std::string base = std::string(store.baseDirectory()) + "/";
  const size_t slash = finding.path.rfind('/');
  const std::string name = finding.path.substr(slash + 1);
  if (name.rfind("DELETEME", 0) != 0 || finding.path.compare(0, base.size(), base) != 0) return false;
  UniqueFd directory(openDirectoryBelow(store.baseDirectory(), finding.path.substr(base.size(), slash - base.size())));
  return directory.valid() && unlinkat(directory.get(), name.c_str(), 0) == 0;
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
      return removeDeletionLeftover(store, finding);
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
